import test from "node:test";
import assert from "node:assert/strict";
import {
  DEFAULT_STUDIO_VOICE,
  STUDIO_VOICES,
  defaultStudioVoice,
} from "../../frontend/src/studio/studio-library-logic.js";

test("the voice menu: the service's voices and those on this computer, the default by key", () => {
  const values = STUDIO_VOICES.map((v) => v.value);
  assert.equal(new Set(values).size, values.length, "every entry is its own voice");
  const local = STUDIO_VOICES.filter((v) => v.value.startsWith("local:"));
  // The values the backend knows, each named as running on this computer.
  assert.deepEqual(local.map((v) => v.value).sort(), ["local:espeak-ng", "local:festival"]);
  for (const v of local) assert.match(v.label, /^On this computer: /);
  assert.ok(values.includes("openai:coral") && values.includes("openai:nova"));

  const cases = [
    [true, DEFAULT_STUDIO_VOICE],
    [false, "local:festival"],
  ];
  for (const [keyStored, voice] of cases) {
    assert.equal(defaultStudioVoice(keyStored), voice, `key stored: ${keyStored}`);
    assert.ok(values.includes(defaultStudioVoice(keyStored)), "the default is on the menu");
  }
});
