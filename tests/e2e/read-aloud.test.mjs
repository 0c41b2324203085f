// Read-aloud in the real desktop app: with no narration key the system voice
// (espeak-ng) speaks the prompt page, through the page's audio element, once auto-scroll
// starts. The settings dialog reports the key store and never shows a key.
import test from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const TALK = [
  "SLIDE 1: Welcome",
  "Welcome to the quarterly review. Today we look at three results.",
  "SLIDE 2: Results",
  "Revenue grew, costs fell, and the team shipped on time.",
].join("\n");

test(
  "read-aloud speaks the page with the system voice when no key is stored",
  { timeout: 300000 },
  async (t) => {
    // A session bus that cannot be reached: no Secret Service, so no key.
    const { app, page } = await launchDesktop(t, {
      env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/lumivane-no-session-bus" },
    });
    const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
    const until = (fn, what, ...args) =>
      waitFor(() => evaluate(fn, ...args), { what, timeout: 60000 });
    await until(() => document.readyState === "complete" && !!window.__lumivaneApp, "boot");

    // The system voice's entries name espeak-ng on this platform.
    await until(
      () =>
        [...document.querySelectorAll("#read-aloud-voice option")]
          .map((o) => o.textContent)
          .join("|") ===
        "Coral|Alloy|Ash|Ballad|Nova|Sage|Shimmer|Verse|Marin|Cedar|Local espeak-ng English|Local espeak-ng default",
      "voice menu",
    );

    await evaluate((text) => {
      document.getElementById("splash-enter").click();
      const area = document.getElementById("script-text");
      area.value = text;
      area.dispatchEvent(new Event("input"));
      const audio = document.getElementById("read-aloud-audio");
      window.__speech = [];
      for (const name of ["play", "playing", "error"])
        audio.addEventListener(name, () => window.__speech.push(name));
    }, TALK);
    await until(() => window.__lumivaneApp.state.pages.length === 2, "script loaded");

    await evaluate(() => {
      const toggle = document.getElementById("read-aloud-toggle");
      toggle.checked = true;
      toggle.dispatchEvent(new Event("change"));
    });
    assert.equal(
      await evaluate(() => window.__lumivaneApp.state.status),
      "Script read-aloud will start with Auto Scroll.",
    );
    await evaluate(() => document.getElementById("auto-scroll").click());

    await until(() => window.__speech.includes("playing"), "audio playing");
    const events = await evaluate(() => window.__speech);
    assert.ok(!events.includes("error"), events.join(","));
    // What the page played came from the system voice, and says so.
    const spoken = await evaluate(() =>
      window.__LUMIVANE__.invoke("synthesize_script_speech", {
        text: "Welcome.",
        voice: "openai:coral",
      }),
    );
    assert.deepEqual(
      { mimeType: spoken.mimeType, provider: spoken.provider, message: spoken.message },
      {
        mimeType: "audio/wav",
        provider: "apple",
        message: "No narration key found, so LumiVane used local espeak-ng speech.",
      },
    );

    // Turning read-aloud off stops the voice.
    await evaluate(() => {
      const toggle = document.getElementById("read-aloud-toggle");
      toggle.checked = false;
      toggle.dispatchEvent(new Event("change"));
    });
    await until(() => document.getElementById("read-aloud-audio").paused, "audio stopped");
    assert.equal(await evaluate(() => window.__lumivaneApp.state.status), "Script read-aloud off.");

    // Settings: the dialog opens with an empty password field and reports the key store.
    await evaluate(() => window.__lumivaneApp.actions.openSettingsDialog());
    await until(
      () =>
        document.getElementById("narration-key-status").textContent ===
        "No narration key is saved on this computer.",
      "key status",
    );
    assert.deepEqual(
      await evaluate(() => {
        const field = document.getElementById("narration-key");
        return {
          type: field.type,
          value: field.value,
          open: document.getElementById("settings-dialog").open,
        };
      }),
      { type: "password", value: "", open: true },
    );
    await evaluate(() => {
      const field = document.getElementById("narration-key");
      field.value = "   ";
      document.getElementById("narration-key-save").click();
    });
    assert.equal(
      await evaluate(() => document.getElementById("narration-key-status").textContent),
      "Paste a narration key before saving.",
    );
    await evaluate(() => {
      document.getElementById("narration-key").value = "sk-typed-but-not-saved-000";
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    assert.deepEqual(
      await evaluate(() => ({
        open: document.getElementById("settings-dialog").open,
        value: document.getElementById("narration-key").value,
      })),
      { open: false, value: "" },
    );
  },
);
