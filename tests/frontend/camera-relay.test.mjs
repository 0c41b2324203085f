// The rules of the camera bubble's relay: frame size, the rate gate and the bubble's mode.
import test from "node:test";
import assert from "node:assert/strict";
import {
  RELAY_CAMERA,
  RELAY_FRAME,
  bubbleModeFor,
  createRelayGate,
  relayFrameSize,
} from "../../frontend/src/camera/camera-relay.js";

test("frames go at most 480 wide, the composite's aspect kept", () => {
  assert.deepEqual(relayFrameSize(960, 540), { width: 480, height: 270 });
  assert.deepEqual(relayFrameSize(320, 180), { width: 320, height: 180 });
  assert.deepEqual(relayFrameSize(1000, 1), { width: 480, height: 1 });
  assert.equal(relayFrameSize(0, 540), null);
});

test("the gate sends only to a bubble heard lately, one frame at a time, 15 a second at most", () => {
  const gate = createRelayGate(15, 6000);
  assert.equal(gate.take(0), false, "no bubble yet");
  gate.heard(1000);
  assert.equal(gate.take(1000), true);
  assert.equal(gate.take(1200), false, "the last frame is still being made");
  gate.done();
  assert.equal(gate.take(1050), false, "too soon after the last one");
  assert.equal(gate.take(1067), true);
  gate.done();
  assert.equal(gate.take(7000), true, "heard 6 s ago");
  gate.done();
  assert.equal(gate.take(7100), false, "not heard for longer than that");
  assert.equal(gate.listening(7100), false);
  gate.heard(8000);
  assert.equal(gate.listening(8000), true);
  gate.heard(8100, false);
  assert.equal(gate.take(8200), false, "the bubble said it closed");
});

test("the bubble shows the main window's frames while its camera runs, else its own", () => {
  for (const [message, mode, next] of [
    [{ type: RELAY_CAMERA, running: true }, "waiting", "main"],
    [{ type: RELAY_CAMERA, running: false }, "waiting", "camera"],
    [{ type: RELAY_CAMERA, running: false }, "main", "camera"],
    [{ type: RELAY_CAMERA, running: true }, "main", null],
    [{ type: RELAY_FRAME }, "camera", "main"],
    [{ type: RELAY_FRAME }, "main", null],
    [{ type: "bubble-open" }, "camera", null],
    [null, "camera", null],
  ]) {
    assert.equal(bubbleModeFor(message, mode), next, JSON.stringify([message, mode]));
  }
});
