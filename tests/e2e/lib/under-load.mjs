// Runs test files while every core is kept busy, as on a machine shared with other work:
//   node tests/e2e/lib/under-load.mjs [--runs N] FILE...
// Each run is `node --test FILE...` from tests/e2e; it stops at the first run that fails
// and exits with that run's status.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { loadCores } from "./cpu-load.mjs";

const args = process.argv.slice(2);
let runs = 1;
if (args[0] === "--runs") {
  runs = Number(args[1]);
  args.splice(0, 2);
}
if (!args.length || !(runs >= 1)) {
  console.error("usage: node tests/e2e/lib/under-load.mjs [--runs N] FILE...");
  process.exit(2);
}
const e2e = path.resolve(new URL("..", import.meta.url).pathname);
const load = loadCores();
let status = 0;
try {
  for (let run = 1; run <= runs && status === 0; run++) {
    console.log(`-- run ${run} of ${runs} with ${load.cores} busy cores: ${args.join(" ")}`);
    const r = spawnSync(process.execPath, ["--test", ...args.map((a) => path.resolve(a))], {
      cwd: e2e,
      stdio: "inherit",
    });
    status = r.status ?? 1;
  }
} finally {
  await load.stop();
}
process.exit(status);
