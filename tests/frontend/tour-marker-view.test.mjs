import test from "node:test";
import assert from "node:assert/strict";
import {
  bubbleColor,
  clickBubbleTexts,
  withAlpha,
} from "../../frontend/src/tour/tour-marker-view.js";

test("a pulse keeps the previous colour unless it is given a #rrggbb one", () => {
  assert.equal(bubbleColor("#A0b1C2", "#000000"), "#A0b1C2");
  for (const bad of ["red", "#abc", "#12345g", "", null, 7])
    assert.equal(bubbleColor(bad, "#102030"), "#102030", String(bad));
  assert.equal(bubbleColor(undefined), "#1fcfc6");
  assert.equal(withAlpha("#1fcfc6", 0.42), "rgba(31, 207, 198, 0.42)");
});

test("the click-bubble texts name the marker shortcut as typed", () => {
  const texts = clickBubbleTexts("⌘ + shift + m");
  assert.equal(
    texts.off,
    "Click bubbles are off because the native click listener is unreliable. Use ⌘ + shift + m or the Marker button to place bubbles.",
  );
  assert.match(clickBubbleTexts("").browser, /Use Cmd\+Z or the Marker button/);
});
