// Feature modules of the main page. Each registers itself with app.registerFeature
// when imported, before the page boots.
import "./prompt/teleprompter.js";
import "./remote/remote-feature.js";
import "./recording/recording.js";
import "./tour/product-capture.js";
import "./camera/camera.js";
import "./tour/tour-windows.js";
import "./tour/tour-shortcuts.js";
import "./tour/tour-markers.js";
import "./prompt/read-aloud.js";
import "./shared/settings-dialog.js";
import "./studio/studio-library.js";
import "./studio/studio-narration.js";
import "./studio/studio-voice.js";
import "./studio/studio-video.js";
import "./studio/studio-export.js";
import "./shared/session.js";
