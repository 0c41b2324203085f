import test from "node:test";
import assert from "node:assert/strict";
import {
  cameraFailureText,
  cueBarView,
  cueUpdate,
  currentCueBarText,
} from "../../frontend/src/tour/tour-cue.js";

test("the cue bar shows the step and the cue, Ready without one", () => {
  const cases = [
    [{ step: 2, total: 5, cue: "Open the billing page" }, "STEP 2/5", "Open the billing page"],
    [{ step: 1, total: 1, cue: "" }, "STEP 1/1", "Ready"],
    [{ step: 3, total: 2, cue: "  x  " }, "STEP 3/3", "x"],
    [{ step: "4", total: "9", cue: 7 }, "STEP 4/9", "Ready"],
    [{ step: 0, total: -1 }, "STEP 1/1", "Ready"],
    [null, "STEP 1/1", "Ready"],
  ];
  for (const [payload, step, cue] of cases) {
    assert.deepEqual(cueBarView(payload), { step, cue }, JSON.stringify(payload));
  }
});

test("the cue line falls back from cue to title to page text to Ready", () => {
  const page = (cue, title) => ({ cue, title, prompt: "", notes: "" });
  const cases = [
    [{ pageIndex: 0, scriptPages: [page("Click Save", "Intro")], pages: ["Hello"] }, "Click Save"],
    [{ pageIndex: 0, scriptPages: [page("", "Intro")], pages: ["Hello"] }, "Intro"],
    [{ pageIndex: 1, scriptPages: [page("a", "b")], pages: ["one", " two "] }, "two"],
    [{ pageIndex: 0, scriptPages: [], pages: [""] }, "Ready"],
    [{ pageIndex: 3, scriptPages: [], pages: [] }, "Ready"],
  ];
  for (const [state, expected] of cases) assert.equal(currentCueBarText(state), expected);
});

test("the cue update counts deck slides first, else prompt pages, at least one", () => {
  const base = { scriptPages: [], pages: ["a", "b", "c"] };
  assert.deepEqual(cueUpdate({ ...base, pageIndex: 1, deckSlideCount: 0 }), {
    step: 2,
    total: 3,
    cue: "b",
  });
  assert.equal(cueUpdate({ ...base, pageIndex: 0, deckSlideCount: 12 }).total, 12);
  assert.equal(cueUpdate({ pageIndex: 0, pages: [], scriptPages: [], deckSlideCount: 0 }).total, 1);
});

test("camera failures name what went wrong", () => {
  const blocked = { name: "NotAllowedError", message: "Permission denied" };
  assert.equal(
    cameraFailureText(blocked),
    "Camera blocked. Enable LumiVane in Privacy & Security > Camera.",
  );
  assert.match(cameraFailureText(blocked, { linux: true }), /^Camera blocked\. .*video group/);
  assert.equal(
    cameraFailureText({ name: "NotFoundError", message: "Requested device not found" }),
    "Camera failed: Requested device not found",
  );
  assert.equal(cameraFailureText("boom"), "Camera failed: boom");
});
