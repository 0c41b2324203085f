// The take's timeline: events logged while it records.
import { state } from "../shared/app.js";
import { eventFields, timelineEvent } from "./recording-logic.js";

export function logRecordingEvent(type, label, detail) {
  const event = timelineEvent(state, type, label, detail, Date.now());
  if (event) state.recordingTimeline.push(event);
  return event;
}

export function logTimelineEvent(type, detail, label) {
  const fields = eventFields(type, detail, label);
  return logRecordingEvent(type, fields.label, fields.detail);
}
