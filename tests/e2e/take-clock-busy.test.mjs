// A minute-long take on a busy machine: both cores loaded by other processes while the
// real app, under openbox, records a real window that changes, sits still, and goes on
// changing while LumiVane's own window is minimised for a while. The take must keep its
// time as on a quiet machine (take-clock.test.mjs).
//
// Long (about three minutes): leave it out with `ctest -E take-clock-busy`, or run it
// alone with `ctest -R take-clock-busy` (or `cd tests/e2e && node --test
// take-clock-busy.test.mjs`).
import test from "node:test";
import { loadCores } from "./lib/cpu-load.mjs";
import { HIDINGS, runTakeCases, takeClockDesktop } from "./lib/take-clock.mjs";

const MINUTE_TAKE = {
  name: "a 60 s take with the microphone while both cores are busy",
  microphone: true,
  async during(at, desktop) {
    const load = loadCores(2);
    try {
      const changed = await at(3);
      desktop.window.paint("green");
      const again = await at(changed + 8);
      desktop.window.paint("blue");
      const hidden = await at(20);
      const restore = await HIDINGS.minimised(desktop);
      const away = await at(hidden + 3);
      desktop.window.paint("yellow");
      const shown = await at(hidden + 6);
      await restore();
      const last = await at(40);
      desktop.window.paint("magenta");
      await at(60);
      return { changed, again, hidden, away, shown, last };
    } finally {
      await load.stop();
    }
  },
  shows: ({ changed, again, away, shown, last }) => [
    [changed - 1, "red"],
    [changed + 1.2, "green"],
    [changed + 5, "green"],
    [again + 1.2, "blue"],
    [away + 1.2, "yellow"],
    [shown + 2, "yellow"],
    [last + 1.2, "magenta"],
    [last + 15, "magenta"],
  ],
};

test(
  "a minute-long take on a busy machine keeps the take's time",
  { timeout: 580000 },
  async (t) => {
    const desktop = await takeClockDesktop(t, "openbox");
    await runTakeCases(t, desktop, [MINUTE_TAKE]);
  },
);
