// The takes of take-clock.test.mjs on a bare X server (no window manager): the same real
// window recorded by the real app, LumiVane's window taken off the screen, covered, and
// undocked and docked again by the app, and a take without a microphone.
import test from "node:test";
import { runTakeCases, takeCases, takeClockDesktop } from "./lib/take-clock.mjs";

test("takes of a real window on bare Xvfb keep the take's time", { timeout: 580000 }, async (t) => {
  const desktop = await takeClockDesktop(t, null);
  await runTakeCases(
    t,
    desktop,
    // Minimising and workspaces need a window manager.
    takeCases({ hidings: ["unmapped", "covered", "undocked and docked again"] }),
  );
});
