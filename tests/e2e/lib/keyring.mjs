// Tests that store the narration key need a private login keyring. Outside one, such a
// test file runs itself again inside tests/fixtures/bin/with-keyring.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { ROOT } from "./desktop.mjs";

export const insideKeyring = () => !!process.env.LUMIVANE_TEST_KEYRING;

// Registers the one test that runs `self` (the calling file) inside the keyring.
export function rerunInsideKeyring(title, self, timeout) {
  test(title, { timeout }, () => {
    // Run as a plain script there: the test runner would otherwise take the inner run
    // for a nested one and skip it.
    const env = { ...process.env };
    delete env.NODE_TEST_CONTEXT;
    const run = spawnSync(
      path.join(ROOT, "tests/fixtures/bin/with-keyring"),
      [process.execPath, self],
      { stdio: "inherit", env },
    );
    assert.equal(run.status, 0);
  });
}
