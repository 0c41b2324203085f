// The settings dialog's key steps: what reaches the bridge, what the status line says,
// and that the field never keeps a key after a save or clear.
import test from "node:test";
import assert from "node:assert/strict";
import {
  BROWSER_KEY_STATUS,
  DEFAULT_KEY_TEXTS,
  clearKey,
  keyStatusView,
  refreshKeyStatus,
  saveKey,
} from "../../frontend/src/shared/settings-logic.js";

function io(answer, value = "") {
  const log = { calls: [], shown: [], busy: [] };
  return {
    log,
    invoke:
      answer === null
        ? null
        : async (name, args) => {
            log.calls.push({ name, args });
            return answer(name, args);
          },
    texts: DEFAULT_KEY_TEXTS,
    field: { value },
    show: (v) => log.shown.push(v),
    setBusy: (which, busy) => log.busy.push(`${which}:${busy}`),
  };
}

test("status line texts", () => {
  assert.deepEqual(keyStatusView({ configured: true, message: "" }), {
    text: "Narration key is saved in macOS Keychain.",
    good: true,
  });
  assert.deepEqual(keyStatusView({ configured: false }), {
    text: "No narration key is saved.",
    good: false,
  });
  assert.deepEqual(keyStatusView({ configured: true, message: "Saved in the login keyring." }), {
    text: "Saved in the login keyring.",
    good: true,
  });
});

test("refresh asks the backend; a failure or browser mode says so", async () => {
  const ok = io(() => ({ configured: true, account: "openai-api-key", message: "Here." }));
  await refreshKeyStatus(ok);
  assert.deepEqual(ok.log.shown, [{ text: "Here.", good: true }]);
  const bad = io(() => Promise.reject(""));
  await refreshKeyStatus(bad);
  assert.deepEqual(bad.log.shown, [{ text: "Could not read narration key status.", good: false }]);
  const browser = io(null);
  await refreshKeyStatus(browser);
  assert.deepEqual(browser.log.shown, [{ text: BROWSER_KEY_STATUS, good: false }]);
});

test("save sends the trimmed key once and empties the field", async () => {
  const s = io(
    () => ({ configured: true, message: "Narration key saved in macOS Keychain." }),
    "  sk-abc \n",
  );
  await saveKey(s);
  assert.deepEqual(s.log.calls, [{ name: "save_openai_api_key", args: { apiKey: "sk-abc" } }]);
  assert.equal(s.field.value, "");
  assert.deepEqual(s.log.busy, ["save:true", "save:false"]);
  assert.deepEqual(s.log.shown, [
    { text: "Saving narration key to macOS Keychain...", good: false },
    { text: "Narration key saved in macOS Keychain.", good: true },
  ]);

  const empty = io(() => assert.fail("no call"), "   ");
  await saveKey(empty);
  assert.deepEqual(empty.log.shown, [
    { text: "Paste a narration key before saving.", good: false },
  ]);

  const refused = io(() => Promise.reject("Enter a valid narration key."), "sk-short");
  await saveKey(refused);
  assert.deepEqual(refused.log.shown.at(-1), { text: "Enter a valid narration key.", good: false });
  assert.equal(refused.field.value, "sk-short", "a refused key stays for correcting");
  assert.deepEqual(refused.log.busy, ["save:true", "save:false"]);
});

test("clear reports a failure as still saved", async () => {
  const c = io(
    () => ({ configured: false, message: "Narration key removed from macOS Keychain." }),
    "x",
  );
  await clearKey(c);
  assert.deepEqual(c.log.calls, [{ name: "clear_openai_api_key", args: {} }]);
  assert.equal(c.field.value, "");
  assert.deepEqual(c.log.shown.at(-1), {
    text: "Narration key removed from macOS Keychain.",
    good: false,
  });
  const bad = io(() => Promise.reject(""));
  await clearKey(bad);
  assert.deepEqual(bad.log.shown.at(-1), { text: "Could not clear narration key.", good: true });
  assert.deepEqual(bad.log.busy, ["clear:true", "clear:false"]);
});
