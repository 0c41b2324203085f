// Feature modules of the main page. Each registers itself with app.registerFeature
// when imported, before the page boots.
import "./teleprompter.js";
import "./remote-feature.js";
import "./recording.js";
import "./product-capture.js";
import "./camera.js";
import "./tour-windows.js";
import "./tour-shortcuts.js";
import "./tour-markers.js";
import "./read-aloud.js";
import "./settings-dialog.js";
import "./studio-library.js";
import "./studio-narration.js";
import "./studio-voice.js";
import "./studio-video.js";
