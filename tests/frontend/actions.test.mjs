import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { createActions, unprovidedActions } from "../../frontend/src/shared/actions.js";

const ROOT = new URL("../../", import.meta.url);

function sourcesUnder(dir, ending) {
  const base = new URL(dir, ROOT);
  return readdirSync(base, { recursive: true })
    .filter((name) => name.endsWith(ending) && !name.includes("node_modules"))
    .map((name) => ({ name: `${dir}${name}`, text: readFileSync(new URL(name, base), "utf8") }));
}

const frontend = sourcesUnder("frontend/src/", ".js");
// The end-to-end tests and benches drive the page through its actions too.
const drivers = [...sourcesUnder("tests/e2e/", ".mjs"), ...sourcesUnder("bench/", ".mjs")];

// Names read or called: `actions.go(…)`, `app.actions.go?.()`, and the speech hooks
// reached by name through stage-ui's voice("startVoiceOver").
function usedNames(text) {
  const names = [];
  // "actions.js" is the declaring module's own name in imports and comments.
  for (const m of text.matchAll(/\bactions\.(?!js\b)([A-Za-z_$][\w$]*)/g)) names.push(m[1]);
  for (const m of text.matchAll(/\bvoice\("([A-Za-z_$][\w$]*)"/g)) names.push(m[1]);
  return names;
}

// The top-level keys of each `Object.assign(app.actions, { … })`.
function providedNames(text) {
  const names = [];
  for (const m of text.matchAll(/Object\.assign\(app\.actions,\s*\{/g)) {
    let depth = 1;
    let entry = "";
    for (let i = m.index + m[0].length; depth > 0; i++) {
      const c = text[i];
      if ("{([".includes(c)) depth++;
      if ("})]".includes(c)) depth--;
      if (depth === 1 && c === ",") {
        names.push(entry);
        entry = "";
      } else if (depth === 1 || (depth === 2 && "{([".includes(c))) entry += c;
    }
    names.push(entry);
  }
  return names
    .map((entry) => entry.replace(/\/\/[^\n]*\n/g, "").match(/^\s*([A-Za-z_$][\w$]*)/)?.[1])
    .filter(Boolean);
}

function namesByFile(files, pick) {
  const found = new Map();
  for (const { name, text } of files) {
    for (const action of pick(text)) found.set(action, [...(found.get(action) ?? []), name]);
  }
  return found;
}

test("every action the page, the tests and the benches use is declared, and each has a provider", () => {
  const declared = new Set(Object.keys(createActions()));
  const used = namesByFile([...frontend, ...drivers], usedNames);
  const assigned = namesByFile(frontend, (text) => [
    ...providedNames(text),
    ...[...text.matchAll(/\bapp\.actions\.([A-Za-z_$][\w$]*)\s*=(?!=)/g)].map((m) => m[1]),
  ]);
  assert.ok(used.size >= 60, `found only ${used.size} actions in use`);
  assert.ok(assigned.size >= 60, `found only ${assigned.size} provided actions`);

  const undeclared = (found) =>
    [...found].filter(([name]) => !declared.has(name)).map(([name, files]) => `${name} (${files})`);
  assert.deepEqual(undeclared(used), [], "actions used but not declared in shared/actions.js");
  assert.deepEqual(undeclared(assigned), [], "actions provided but not declared");
  assert.deepEqual(
    [...declared].filter((name) => !assigned.has(name)),
    [],
    "actions declared that no feature provides",
  );
});

test("an undeclared action fails where it is read, called or provided", () => {
  const actions = createActions();
  const cases = [
    ["read", () => actions.gooo],
    ["called optionally", () => actions.startRecordin?.()],
    ["called by name", () => actions["stopRecordng"]()],
    ["provided by Object.assign", () => Object.assign(actions, { go() {}, nextPage() {} })],
    ["set", () => (actions.markCursr = () => {})],
    ["defined", () => Object.defineProperty(actions, "openStudo", { value: () => {} })],
  ];
  for (const [how, act] of cases) assert.throws(act, /No action named "\w+" is declared/, how);
  assert.throws(() => (actions.go = "next"), TypeError, "an action is a function");
  assert.throws(() => delete actions.go, /cannot be removed/);
});

test("declared actions stand in until their feature provides them", () => {
  const actions = createActions();
  // Until then a call does nothing and answers what a caller can act on.
  assert.equal(actions.go(1), undefined);
  assert.equal(actions.productCaptureReady(), false);
  assert.equal(actions.normalizeVoice(null), "");
  const all = unprovidedActions(actions);
  assert.ok(all.includes("go") && all.includes("openSettingsDialog"));
  assert.equal(all.length, Object.keys(actions).length);

  const moves = [];
  Object.assign(actions, { go: (delta) => moves.push(delta) });
  actions.openSettingsDialog = () => "open";
  actions.go(-1);
  assert.deepEqual(moves, [-1]);
  assert.equal(actions.openSettingsDialog(), "open");
  assert.deepEqual(
    unprovidedActions(actions),
    all.filter((name) => name !== "go" && name !== "openSettingsDialog"),
  );
  // Each page gets its own table.
  assert.equal(unprovidedActions(createActions()).includes("go"), true);
});
