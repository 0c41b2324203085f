// A standard SSDP client run beside the real app finds the app's stage: Debian's
// gssdp-discover searches on the loopback interface (the app runs with
// LUMIVANE_REMOTE_LOOPBACK, so its discovery answers on "lo" only) and reports the
// app's location, whose device description names the app's stage.
import test from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import dgram from "node:dgram";
import { waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const GROUP = "239.255.255.250";

// Whether this machine delivers SSDP-group datagrams on loopback: a socket that joined the
// group on 127.0.0.1 receives its own datagram sent there.
async function loopbackMulticastWorks() {
  const socket = dgram.createSocket({ type: "udp4", reuseAddr: true });
  try {
    await new Promise((resolve, reject) => {
      socket.once("error", reject);
      socket.bind(0, resolve);
    });
    socket.addMembership(GROUP, "127.0.0.1");
    socket.setMulticastInterface("127.0.0.1");
    socket.setMulticastLoopback(true);
    const marker = `probe-${process.pid}-${Date.now()}`;
    const heard = new Promise((resolve) => {
      socket.on("message", (m) => String(m) === marker && resolve(true));
      setTimeout(() => resolve(false), 3000);
    });
    socket.send(marker, socket.address().port, GROUP);
    return await heard;
  } catch {
    return false;
  } finally {
    socket.close();
  }
}

function discover(seconds) {
  return new Promise((resolve) => {
    execFile(
      "gssdp-discover",
      ["-i", "lo", "-t", "urn:lumivane:service:remote:1", "-n", String(seconds)],
      { timeout: (seconds + 30) * 1000 },
      (error, stdout, stderr) => resolve({ error, output: `${stdout}${stderr}` }),
    );
  });
}

test("gssdp-discover beside the running app finds its stage", { timeout: 240000 }, async (t) => {
  if (!(await loopbackMulticastWorks())) {
    t.skip("multicast on the loopback interface is not available in this sandbox");
    return;
  }
  const { page: desk } = await launchDesktop(t, { page: "index.html", boot: null });
  const status = await waitFor(
    async () => {
      const s = await desk.evaluate(
        "window.__LUMIVANE__ ? window.__LUMIVANE__.invoke('remote_server_status', {}) : null",
      );
      return s?.running ? s : null;
    },
    { timeout: 90000, what: "phone server status" },
  );
  const location = `${status.url.replace(/\/+$/, "")}/lumivane-device.xml`;

  // Other apps (other test runs) may answer the same search with their own locations;
  // ours has to be among the answers. A loaded machine may miss a round: search again.
  let last = "";
  await waitFor(
    async () => {
      const { error, output } = await discover(4);
      last = output;
      if (error && !output.includes("resource available")) throw error;
      return output.split("\n").some((line) => line.trim() === `Location: ${location}`);
    },
    { timeout: 150000, interval: 500, what: `gssdp-discover to report ${location}` },
  ).catch((error) => {
    throw new Error(`${error.message}\ngssdp-discover said:\n${last}`);
  });

  // The location it found is the app's own device description, naming the app's stage.
  const xml = await (await fetch(location)).text();
  const code = `LV-${createHash("sha256").update(status.url).digest().subarray(0, 2).toString("hex").toUpperCase()}`;
  assert.match(xml, new RegExp(`<friendlyName>${code}</friendlyName>`));
});
