// A busy machine on demand: busy loops in processes of their own, one per core asked
// for, started and stopped by the test or benchmark that needs them.
import { spawn } from "node:child_process";
import { availableParallelism } from "node:os";

// Starts `cores` spinning processes (every core by default); stop() ends them.
export function loadCores(cores = availableParallelism()) {
  const procs = [];
  for (let i = 0; i < cores; i++) {
    procs.push(spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
  }
  return {
    cores,
    pids: procs.map((p) => p.pid),
    async stop() {
      await Promise.all(
        procs.map(
          (p) =>
            new Promise((resolve) => {
              if (p.exitCode !== null || p.signalCode !== null) return resolve();
              p.once("exit", resolve);
              p.kill("SIGKILL");
            }),
        ),
      );
    },
  };
}
