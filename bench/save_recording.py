#!/usr/bin/env python3
"""save_recording of a large take: wall time and peak memory beside `cp` of the same bytes.

Runs `lumivane --invoke save_recording -` twice, once with the take as the JSON array
of byte values the command's argument shape names, once with the Base64 string form
the bridge uses for large byte arguments, and `cp` of the same file, each as its own
process under a private HOME. Prints figures only; nothing here passes or fails.

usage: bench/save_recording.py [path/to/lumivane] [megabytes] [array megabytes] [runs]

The third argument runs the array form on a smaller take (default: the same size); each
form runs `runs` times (default 5) and the median time and the highest peak are printed.
"""
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def peak_rss_mb(argv, stdin_path=None, env=None):
    """Wall seconds and peak resident memory (MB, as GNU time reports it) of one run."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%e %M"] + argv, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        seconds = time.monotonic() - start
        if stdin_path:
            stdin.close()
        if proc.returncode != 0:
            raise SystemExit(f"{' '.join(argv[:3])} failed: {proc.stderr.decode(errors='replace').strip()}")
        kilobytes = report.read().split()[-1]
    return seconds, float(kilobytes) / 1024.0


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/lumivane")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    array_megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else megabytes
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    work = tempfile.mkdtemp(prefix="lumivane-bench-")
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen")
        take = os.path.join(work, "take.webm")
        with open(take, "wb") as f:
            for _ in range(megabytes):
                f.write(os.urandom(1 << 20))
        data = open(take, "rb").read()
        array_args = os.path.join(work, "array.json")
        names = [str(b) for b in range(256)]
        with open(array_args, "w") as f:
            f.write('{"fileName":"bench.webm","data":[')
            step = 1 << 20
            for at in range(0, array_megabytes << 20, step):
                if at:
                    f.write(",")
                f.write(",".join(names[b] for b in data[at:at + step]))
            f.write("]}")
        base64_args = os.path.join(work, "base64.json")
        with open(base64_args, "w") as f:
            f.write('{"fileName":"bench.webm","data":"')
            f.write(base64.b64encode(data).decode())
            f.write('"}')
        del data
        size_mb = megabytes

        # Each form runs `runs` times, turn about with cp so that disk write-back and
        # other load on the machine fall on all of them alike; medians are reported.
        invoke = [binary, "--invoke", "save_recording", "-"]
        forms = [("cp", lambda i: ["cp", take, os.path.join(work, f"copy{i}.webm")], None, 1.0),
                 ("--invoke, Base64 string (bridge form)", lambda i: invoke, base64_args, 1.0)]
        array_name = "--invoke, JSON byte array"
        if array_megabytes != megabytes:
            array_name += f" ({array_megabytes} MB take)"
        # scaled to the full take size so the ratios compare
        forms.append((array_name, lambda i: invoke, array_args, megabytes / array_megabytes))
        samples = {name: [] for name, *_ in forms}
        source = open(take, "rb").read()
        checked = identical = 0
        for i in range(runs):
            for name, argv, stdin_path, scale in forms:
                seconds, rss = peak_rss_mb(argv(i), stdin_path, env)
                samples[name].append((seconds * scale, rss * scale))
                # Check what was written, then drop it: the dirty pages of earlier runs
                # would otherwise throttle the later ones.
                for folder, _, names in os.walk(home):
                    for f in names:
                        if f == "rough-video.webm":
                            checked += 1
                            path = os.path.join(folder, f)
                            identical += open(path, "rb").read() == source[:os.path.getsize(path)]
                shutil.rmtree(os.path.join(home, "Downloads"), ignore_errors=True)
                if os.path.exists(os.path.join(work, f"copy{i}.webm")):
                    os.remove(os.path.join(work, f"copy{i}.webm"))
        rows = [(name, statistics.median(s for s, _ in samples[name]), max(r for _, r in samples[name]))
                for name, *_ in forms]

        print(f"save_recording of a {size_mb} MB take, median of {runs} runs "
              f"(argument text: array {os.path.getsize(array_args) / 2**20:.0f} MB, "
              f"Base64 {os.path.getsize(base64_args) / 2**20:.0f} MB)")
        cp_time = rows[0][1]
        for name, seconds, rss in rows:
            print(f"  {name:52s} {seconds:8.2f} s ({seconds / cp_time:6.1f}x cp)"
                  f"  peak {rss:8.0f} MB ({rss / size_mb:5.2f}x take)")
        print(f"  takes saved: {checked}, identical to the source: {identical}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
