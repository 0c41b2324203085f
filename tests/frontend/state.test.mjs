// The main page's one state object: every field the page's modules read or write is
// declared in state.js, each by one area, and the default reading pace is one constant.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import {
  DEFAULT_WPM,
  createCameraState,
  createControlState,
  createDeckState,
  createModelState,
  createRecordingState,
  createRemoteState,
  createShellState,
  createSpeechState,
  createStageState,
  createState,
  createStudioState,
} from "../../frontend/src/shared/state.js";

const SRC = new URL("../../frontend/src/", import.meta.url);
const sources = readdirSync(SRC, { recursive: true })
  .filter((name) => name.endsWith(".js"))
  .map((name) => ({ name, text: readFileSync(new URL(name, SRC), "utf8") }));

test("every state field the modules use is declared, by exactly one area", () => {
  const declared = createState();
  const used = new Set();
  for (const { text } of sources) {
    // "state.js" is the module's own name in imports and comments.
    for (const match of text.matchAll(/\bstate\.(?!js\b)([A-Za-z_$][\w$]*)/g)) used.add(match[1]);
  }
  assert.ok(used.size >= 40, `found only ${used.size} fields in use`);
  const undeclared = [...used].filter((name) => !(name in declared));
  assert.deepEqual(undeclared, [], "fields used but not declared in state.js");

  const areas = [
    createShellState,
    createModelState,
    createStageState,
    createControlState,
    createDeckState,
    createRemoteState,
    createRecordingState,
    createCameraState,
    createSpeechState,
    createStudioState,
  ];
  const owners = new Map();
  for (const area of areas) {
    for (const key of Object.keys(area())) owners.set(key, [...(owners.get(key) ?? []), area.name]);
  }
  assert.deepEqual(
    [...owners].filter(([, by]) => by.length > 1),
    [],
    "fields declared by two areas",
  );
  assert.deepEqual(Object.keys(declared).sort(), [...owners.keys()].sort());

  // Fresh objects each time: one page's lists and texts are never another's.
  const other = createState();
  for (const [key, value] of Object.entries(declared)) {
    if (value && typeof value === "object") assert.notEqual(other[key], value, key);
  }
});

test("the default reading pace is written once for the page and once for the phone pages", () => {
  assert.equal(createState().wpm, DEFAULT_WPM);
  const files = [
    ...sources.map(({ name, text }) => [`frontend/src/${name}`, text]),
    [
      "frontend/index.html",
      readFileSync(new URL("../../frontend/index.html", import.meta.url), "utf8"),
    ],
    ...readdirSync(new URL("../../src/remote/pages/", import.meta.url)).map((name) => [
      `src/remote/pages/${name}`,
      readFileSync(new URL(`../../src/remote/pages/${name}`, import.meta.url)).toString("latin1"),
    ]),
  ];
  const holders = files.filter(([, text]) => /\b145\b/.test(text)).map(([name]) => name);
  assert.deepEqual(holders, ["frontend/src/shared/state.js", "src/remote/pages/phone-prompt.js"]);
});
