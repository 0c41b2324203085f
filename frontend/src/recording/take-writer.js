// The take on its way to disk. Every recorder chunk is handed to the backend as it
// arrives (a take is never held in page memory); chunks that arrive while an append is
// under way wait and go together in the next one, so a slow round trip does not hold
// the writer back. What waits is bounded: past BACKLOG_SHED_BYTES the frame pump sheds
// frames (`behind()`), past BACKLOG_STOP_BYTES the writer gives up (`onOverflow`) and
// the take ends with what is on disk. No command in the page: `invoke` is given.
import { APPEND_MAX_BYTES, backlogState, nextAppend } from "./pacing-logic.js";

export function createTakeWriter({ invoke, fileName, metadata, onFailure, onOverflow }) {
  const writer = {
    fileName,
    id: null,
    unavailable: "", // why the backend could not start the take (it is then kept here)
    failed: "", // why an append failed (nothing more is sent)
    sent: 0,
    pending: [], // chunks not yet sent, oldest first
    pendingBytes: 0,
    peakBytes: 0,
    appends: 0,
    kept: [], // the whole take, only when the backend could not start it
    overflowed: false,
    idle: Promise.resolve(),
  };
  let sending = false;
  let wake = null;
  const started = invoke("begin_recording_stream", { fileName, metadata }).then(
    (answer) => {
      writer.id = answer.streamId;
    },
    (error) => {
      writer.unavailable = String(error);
    },
  );

  async function pump() {
    sending = true;
    await started;
    while (writer.pending.length && !writer.failed) {
      if (!writer.id) {
        // No take on disk: everything is kept and saved whole at Stop.
        writer.kept.push(...writer.pending.splice(0));
        writer.pendingBytes = 0;
        break;
      }
      const { count, bytes } = nextAppend(
        writer.pending.map((b) => b.size),
        APPEND_MAX_BYTES,
      );
      const batch = writer.pending.slice(0, count);
      const data = new Uint8Array(await new Blob(batch).arrayBuffer());
      try {
        const answer = await invoke("append_recording_chunk", {
          streamId: writer.id,
          offset: writer.sent,
          data,
        });
        writer.sent = Number(answer?.size) || writer.sent + data.length;
        writer.appends += 1;
      } catch (error) {
        writer.failed = String(error);
        onFailure?.(writer.failed);
      }
      writer.pending.splice(0, count);
      writer.pendingBytes -= bytes;
    }
    sending = false;
    wake?.();
    wake = null;
  }

  // Takes one recorder chunk. Answers false when it was not taken (the writer failed,
  // or gave up because the disk could not keep up).
  writer.add = (blob) => {
    if (!blob?.size) return true;
    if (writer.failed || writer.overflowed) return false;
    writer.pending.push(blob);
    writer.pendingBytes += blob.size;
    writer.peakBytes = Math.max(writer.peakBytes, writer.pendingBytes);
    if (backlogState(writer.pendingBytes) === "stop") {
      writer.overflowed = true;
      onOverflow?.(writer.pendingBytes);
    }
    if (!sending) {
      writer.idle = new Promise((resolve) => {
        wake = resolve;
      });
      pump();
    }
    return true;
  };

  // Whether frames should be shed to let the writer catch up.
  writer.behind = () => backlogState(writer.pendingBytes) !== "send";

  // Waits until everything handed over has been sent (or the writer failed).
  writer.drain = async () => {
    await started;
    while (sending) await writer.idle;
  };

  return writer;
}
