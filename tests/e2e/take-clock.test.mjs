// A take keeps the take's time, under a window manager: the real app (docked beside the
// product, as a presenter tours it) records a real X window under openbox, and every
// saved take lasts what its timeline says, has a frame at least every second through
// stillness and while LumiVane's own window is off the screen, shows the product as it
// was at each moment, and carries a sound track as long as its picture, without holes.
// The same takes on bare Xvfb: take-clock-bare.test.mjs; a long take on a busy machine:
// take-clock-busy.test.mjs.
import test from "node:test";
import { runTakeCases, takeCases, takeClockDesktop } from "./lib/take-clock.mjs";

test(
  "takes of a real window under openbox keep the take's time",
  { timeout: 580000 },
  async (t) => {
    const desktop = await takeClockDesktop(t, "openbox");
    await runTakeCases(
      t,
      desktop,
      takeCases({
        hidings: [
          "unmapped",
          "minimised",
          "on another workspace",
          "covered",
          "undocked and docked again",
        ],
      }),
    );
  },
);
