import { test } from "node:test";
import assert from "node:assert/strict";

import { createModelState, loadScript } from "../../frontend/src/prompt/script-model.js";
import {
  PERMISSION_MESSAGE,
  audienceOutput,
  changeTarget,
  controlFailureMessage,
  createControlState,
  isPermissionError,
  openAccessibilitySettings,
  platformTexts,
  refreshFrontmost,
  sendSlideCommand,
} from "../../frontend/src/prompt/presentation-control.js";
import {
  chooseDeck,
  createDeckState,
  previewDeckName,
  previewSource,
  remoteRoute,
  slideImageUrl,
  uploadDeck,
} from "../../frontend/src/prompt/deck-import.js";

const automationSentence =
  "macOS rejected the presentation control request. Check Automation and Accessibility permissions for LumiVane.";

test("permission test and user messages", () => {
  const permission = [
    automationSentence,
    "execution error: Not authorized to send Apple events to Keynote. (-1743)",
    "System Events got an error: LumiVane is not allowed assistive access.",
    "Operation not permitted",
    "PRIVACY settings",
  ];
  for (const m of permission) {
    assert.equal(isPermissionError(m), true, m);
    assert.equal(controlFailureMessage(m, "Keynote"), PERMISSION_MESSAGE);
  }
  assert.equal(
    controlFailureMessage("Preview is not running", "Preview / PDF"),
    "Preview is not running",
  );
  assert.equal(
    controlFailureMessage("There is no PDF window open in a desktop PDF viewer.", "Preview / PDF"),
    "There is no PDF window open in a desktop PDF viewer.",
  );
  assert.equal(
    controlFailureMessage(
      "macOS presentation control timed out after sending the slide command.",
      "PowerPoint",
    ),
    "Could not control PowerPoint: macOS presentation control timed out after sending the slide command.",
  );
  assert.equal(controlFailureMessage("boom", ""), "Could not control Keynote: boom");
});

test("slide command: lumivane sends nothing, bridge success and failure, browser mode", async () => {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push([name, args]);
  };
  const state = { ...createControlState(), auto: true, autoAdvancing: true };
  assert.equal(await sendSlideCommand(state, "NEXT", { invoke }), true);
  assert.equal(calls.length, 0);
  assert.equal(state.presentationControlStatus, "LumiVane PDF");

  state.presentationTarget = "frontmost";
  assert.equal(await sendSlideCommand(state, "NEXT", { invoke }), true);
  assert.deepEqual(calls, [
    [
      "execute_system_slide_navigation",
      { command: "NEXT", targetApp: "frontmost", keepLumivaneFront: true },
    ],
  ]);
  assert.equal(state.presentationControlStatus, "Native control");

  state.presentationTarget = "keynote";
  let stopped = 0;
  const failing = async () => {
    throw automationSentence;
  };
  assert.equal(
    await sendSlideCommand(state, "PREV", { invoke: failing, onFailure: () => (stopped += 1) }),
    false,
  );
  assert.equal(state.presentationControlStatus, "Control blocked");
  assert.equal(state.presentationControlError, PERMISSION_MESSAGE);
  assert.equal(state.presentationControlNeedsSettings, true);
  assert.equal(state.auto, false);
  assert.equal(state.autoAdvancing, false);
  assert.equal(stopped, 1);
  const out = audienceOutput(state);
  assert.equal(out.showSettingsButton, true);
  assert.equal(out.warning, true);
  assert.equal(out.detail, PERMISSION_MESSAGE);

  const empty = async () => {
    throw "";
  };
  await sendSlideCommand(state, "NEXT", { invoke: empty });
  assert.equal(state.presentationControlError, "Could not control Keynote: Slide command failed");
  assert.equal(state.presentationControlNeedsSettings, false);

  assert.equal(await sendSlideCommand(state, "NEXT", { invoke: async () => null }), true);
  assert.equal(state.presentationControlError, "");
  assert.equal(state.presentationControlStatus, "Native: Keynote");

  assert.equal(await sendSlideCommand(state, "NEXT", { invoke: null }), true);
  assert.equal(state.presentationControlStatus, "Browser mode");
});

test("audience read-out per target", () => {
  const cases = [
    [
      "lumivane",
      "",
      "LumiVane PDF",
      "Slides shown in LumiVane",
      false,
      "Slides are shown by LumiVane.",
    ],
    ["keynote", "", "Keynote", "Audience app controlled by LumiVane", true, null],
    ["powerpoint", "", "PowerPoint", "Audience app controlled by LumiVane", true, null],
    ["preview", "", "Preview / PDF", "Audience app controlled by LumiVane", true, null],
    ["frontmost", "", "Frontmost app", "Audience app follows macOS focus", true, null],
    ["frontmost", "Keynote", "Keynote", "Audience app follows macOS focus", true, null],
    ["other", "", "Other option", "Audience app controlled by LumiVane", true, null],
  ];
  for (const [target, frontmost, label, mode, external, detail] of cases) {
    const state = {
      ...createControlState(),
      presentationTarget: target,
      frontmostAppName: frontmost,
    };
    const out = audienceOutput(state, "Other option");
    assert.deepEqual([out.label, out.mode, out.external], [label, mode, external], target);
    assert.equal(out.verb, external ? "Controlling" : "Showing");
    assert.equal(out.detail, detail ?? mode);
  }
});

test("target change and frontmost refresh", async () => {
  const state = createControlState();
  state.presentationControlError = "old";
  let refreshed = 0;
  changeTarget(state, "powerpoint", { hasBridge: true, refresh: () => (refreshed += 1) });
  assert.equal(state.presentationControlError, "");
  assert.equal(state.presentationControlStatus, "Native: PowerPoint");
  assert.equal(refreshed, 1);
  changeTarget(state, "preview", { hasBridge: false });
  assert.equal(state.presentationControlStatus, "Browser mode");

  let redraws = 0;
  const names = ["Keynote", "Keynote", ""];
  const invoke = async () => names.shift();
  await refreshFrontmost(state, { invoke, redraw: () => (redraws += 1) });
  assert.equal(state.frontmostAppName, "", "only while the target is frontmost");
  changeTarget(state, "frontmost", { hasBridge: true });
  for (let i = 0; i < 3; i += 1)
    await refreshFrontmost(state, { invoke, redraw: () => (redraws += 1) });
  assert.equal(state.frontmostAppName, "Keynote");
  assert.equal(redraws, 1);
  await refreshFrontmost(state, {
    invoke: async () => {
      throw "timed out";
    },
  });
  assert.equal(state.frontmostAppName, "");
  state.frontmostAppName = "Evince";
  changeTarget(state, "keynote", { hasBridge: true });
  assert.equal(state.frontmostAppName, "");
});

test("platform texts replace the macOS sentences", async () => {
  const linux = {
    settingsButton: "Open Accessibility Settings",
    permissionBlocked: "The desktop blocked LumiVane.",
    followsFocus: "Audience app follows the X11 keyboard focus",
  };
  const state = { ...createControlState(), presentationTarget: "frontmost" };
  state.presentationTexts = platformTexts(linux);
  assert.equal(audienceOutput(state).mode, "Audience app follows the X11 keyboard focus");
  await sendSlideCommand(state, "NEXT", {
    invoke: async () => {
      throw "not authorized";
    },
  });
  assert.equal(state.presentationControlError, "The desktop blocked LumiVane.");
  assert.deepEqual(platformTexts({ settingsButton: "", other: 1 }), platformTexts(null));
  // The entries name what they drive on the system; unnamed ones keep their own text.
  state.presentationTexts = platformTexts({
    ...linux,
    targetNames: { keynote: "LibreOffice Impress", preview: "PDF viewer", powerpoint: "", x: "y" },
  });
  assert.deepEqual(state.presentationTexts.targetNames, {
    keynote: "LibreOffice Impress",
    preview: "PDF viewer",
  });
  const labels = ["keynote", "powerpoint", "preview"].map(
    (target) => audienceOutput({ ...state, presentationTarget: target }).label,
  );
  assert.deepEqual(labels, ["LibreOffice Impress", "PowerPoint", "PDF viewer"]);
  assert.equal(platformTexts(null).settingsButton, "Open macOS Settings");
});

test("open settings failure becomes the control error without the settings button", async () => {
  const state = { ...createControlState(), presentationControlNeedsSettings: true };
  await openAccessibilitySettings(state, {
    invoke: async () => {
      throw "";
    },
  });
  assert.equal(state.presentationControlError, "Could not open macOS Settings.");
  assert.equal(state.presentationControlNeedsSettings, false);
});

test("remote route and slide addresses", () => {
  const cases = [
    ["http://10.0.0.5:49369/r/abc_-1/", "/deck", "http://10.0.0.5:49369/r/abc_-1/deck"],
    ["http://10.0.0.5:49369/r/abc", "state", "http://10.0.0.5:49369/r/abc/state"],
    ["http://10.0.0.5:49369/?token=t1", "/deck", "http://10.0.0.5:49369/deck?token=t1"],
    ["", "/deck", "#"],
    ["not a url", "/deck", "#"],
  ];
  for (const [base, route, expected] of cases) assert.equal(remoteRoute(base, route), expected);
  assert.equal(slideImageUrl("http://h:1/r/t/", 3), "http://h:1/r/t/slide/3.png?v=3");
});

function deckState() {
  const state = { ...createModelState(), ...createDeckState() };
  loadScript(state, "a\n\nb\n\nc\n\nd\n\ne", "s.txt");
  return state;
}

function deckIo(state, fetchImpl, serverUrl = "http://127.0.0.1:49369/r/tok/") {
  const statuses = [];
  return {
    statuses,
    setStatus: (s) => statuses.push(s),
    render: () => {},
    createObjectUrl: (f) => `blob:${f.name}`,
    revokeObjectUrl: (u) => statuses.push(`revoked ${u}`),
    fetch: fetchImpl,
    serverUrl,
  };
}

const pdfFile = (name, type = "application/pdf") => ({
  name,
  type,
  arrayBuffer: async () => new TextEncoder().encode("%PDF-1.4").buffer,
});

test("choosing a non-PDF changes only the status", () => {
  const state = deckState();
  const io = deckIo(state);
  assert.equal(chooseDeck(state, pdfFile("photo.png", "image/png"), io), false);
  assert.deepEqual(io.statuses, ["Load a PDF exported from LibreOffice Impress or PowerPoint."]);
  const mac = deckIo(state);
  assert.equal(chooseDeck(state, pdfFile("photo.png", "image/png"), { ...mac, mac: true }), false);
  assert.deepEqual(mac.statuses, ["Load a PDF exported from Keynote or PowerPoint."]);
  assert.equal(state.deckFile, null);
  assert.equal(chooseDeck(state, null, io), false);
});

test("upload maps the script onto the slides; the previous deck stays until the new one is in", async () => {
  const state = deckState();
  state.pageIndex = 4;
  const requests = [];
  let slideCount = 2;
  const fetchImpl = async (url, init) => {
    requests.push([url, init.method, init.headers]);
    return {
      ok: true,
      text: async () => `{"ok":true,"slideCount":${slideCount},"message":"PDF converted"}`,
    };
  };
  const io = deckIo(state, fetchImpl);
  assert.equal(chooseDeck(state, pdfFile("Q3 review.pdf"), io), true);
  assert.equal(io.statuses.at(-1), "Q3 review.pdf loaded. Converting to slide images...");
  assert.equal(await uploadDeck(state, io), true);
  assert.deepEqual(requests, [
    [
      "http://127.0.0.1:49369/r/tok/deck",
      "POST",
      { "Content-Type": "application/pdf", "X-File-Name": "Q3%20review.pdf" },
    ],
  ]);
  assert.equal(
    io.statuses.at(-1),
    "Q3 review.pdf converted to 2 slide images for LumiVane and phone/DeX.",
  );
  assert.equal(state.deckSlideCount, 2);
  assert.equal(state.pageIndex, 1);
  assert.deepEqual(state.pages, ["a\n\nb", "c\n\nd\n\ne"]);
  assert.equal(previewSource(state), "http://127.0.0.1:49369/r/tok/slide/2.png?v=2");
  assert.equal(previewDeckName(state), "Q3 review.pdf");
  assert.equal(await uploadDeck(state, io), false, "already uploaded");

  // A second deck: until it is converted the first one is still the loaded deck.
  chooseDeck(state, pdfFile(""), io);
  assert.equal(state.deckName, "Q3 review.pdf");
  assert.equal(state.deckSlideCount, 2);
  assert.equal(state.pages.length, 2);
  slideCount = 4;
  await uploadDeck(state, io);
  assert.equal(requests.at(-1)[2]["X-File-Name"], "deck.pdf");
  assert.equal(io.statuses.at(-2), "revoked blob:Q3 review.pdf");
  assert.equal(state.deckName, "");
  assert.equal(state.deckSlideCount, 4);
  // Its slide addresses differ from the first deck's.
  assert.equal(previewSource(state), "http://127.0.0.1:49369/r/tok/slide/2.png?v=2&d=2");
});

test("a deck shows its progress and first pages while the rest convert", async () => {
  const state = deckState();
  let answer;
  const progress = { converting: true, fileName: "big deck.pdf", converted: 0, pageCount: 0 };
  const fetchImpl = async (url) => {
    if (url.endsWith("/import")) return { ok: true, json: async () => ({ ...progress }) };
    return new Promise((resolve) => (answer = resolve));
  };
  let tick = null;
  const io = { ...deckIo(state, fetchImpl), every: (ms, fn) => ((tick = fn), () => (tick = null)) };
  chooseDeck(state, pdfFile("big deck.pdf"), io);
  const upload = uploadDeck(state, io);
  assert.ok(tick, "progress is polled while the upload runs");
  assert.equal(previewSource(state), "", "nothing converted yet");
  assert.equal(previewDeckName(state), "big deck.pdf");

  Object.assign(progress, { converted: 1, pageCount: 60 });
  assert.equal(await tick(), true);
  assert.equal(io.statuses.at(-1), "big deck.pdf loaded. Converting slide 2 of 60...");
  assert.equal(previewSource(state), "http://127.0.0.1:49369/r/tok/import/slide/1.png");
  state.pageIndex = 3;
  assert.equal(previewSource(state), "", "page 4 is not converted yet");
  // Progress of somebody else's upload is not this deck's.
  Object.assign(progress, { fileName: "phone.pdf", converted: 9 });
  assert.equal(await tick(), false);

  answer({ ok: true, text: async () => '{"ok":true,"slideCount":60}' });
  assert.equal(await upload, true);
  assert.equal(tick, null, "polling stops with the answer");
  assert.equal(state.deckSlideCount, 60);
  assert.equal(previewSource(state), "http://127.0.0.1:49369/r/tok/slide/4.png?v=4");
});

test("a failed upload leaves the previous deck in place and says the file was not loaded", async () => {
  const state = deckState();
  const good = async () => ({ ok: true, text: async () => '{"ok":true,"slideCount":3}' });
  await uploadDeck(
    state,
    (chooseDeck(state, pdfFile("good.pdf"), deckIo(state)), deckIo(state, good)),
  );
  const before = { pages: [...state.pages], source: previewSource(state) };
  const refused = deckIo(state, async () => ({
    ok: false,
    text: async () => "Syntax Error: Couldn't read xref table",
  }));
  refused.setStatus = (text, options) => refused.statuses.push([text, options]);
  chooseDeck(state, pdfFile("notes.pdf"), refused);
  assert.equal(await uploadDeck(state, refused), false);
  assert.deepEqual(refused.statuses.at(-1), [
    "PDF conversion failed: Error: Syntax Error: Couldn't read xref table\n" +
      "notes.pdf was not loaded. good.pdf is still loaded.",
    { error: true },
  ]);
  assert.equal(state.deckName, "good.pdf");
  assert.equal(previewDeckName(state), "good.pdf");
  assert.equal(state.deckSlideCount, 3);
  assert.deepEqual(state.pages, before.pages);
  assert.equal(previewSource(state), before.source);
});

test("upload failures keep the deck chosen for the next attempt", async () => {
  const state = deckState();
  const refused = async () => ({
    ok: false,
    text: async () => "The PDF did not produce any slide images.",
  });
  const io = deckIo(state, refused);
  chooseDeck(state, pdfFile("d.pdf"), io);
  assert.equal(await uploadDeck(state, io), false);
  assert.equal(
    io.statuses.at(-1),
    "PDF conversion failed: Error: The PDF did not produce any slide images.\nd.pdf was not loaded.",
  );
  assert.equal(state.deckRemoteUploaded, false);

  const offline = deckIo(state, async () => {
    throw new TypeError("Failed to fetch");
  });
  await uploadDeck(state, offline);
  assert.equal(
    offline.statuses.at(-1),
    "PDF conversion failed: TypeError: Failed to fetch\nd.pdf was not loaded.",
  );

  const noServer = deckIo(state, async () => assert.fail("no request without a server"), "");
  assert.equal(await uploadDeck(state, noServer), false);
  assert.deepEqual(noServer.statuses, []);
});
