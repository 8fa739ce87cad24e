// The native window: GLFW with an OpenGL 3 context, the toolkit's GLFW and OpenGL 3 back ends,
// and the frame loop that draws `WindowApp` at most 60 times a second until the window is closed
// or the program asks it to stop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/gui/window_app.hpp"
#include "platform/error/error.hpp"

namespace quorvel_node::gui::window {

// The toolkit failed: "failed to run imgui app: " and its error.
class WindowError : public platform::Error {
 public:
  explicit WindowError(std::string_view toolkit_error);
};

struct RunOptions {
  // Where the toolkit keeps its settings file (imgui.ini); empty: no file.
  std::filesystem::path data_dir;
  // Polled every frame; true closes the window as a click on its close box would.
  std::function<bool()> stop_requested;
};

// One frame as a test driver sees it.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual WindowApp& app() = 0;
  virtual int index() const = 0;
  // Closes the window after this frame.
  virtual void close() = 0;
  // Whether the drawing context reported no error since the last call.
  virtual bool gl_ok() = 0;
  // Saves the frame's pixels as an RGB PNG (after drawing, before the buffers swap); false when
  // the file could not be written. Only in after_frame.
  virtual bool screenshot(const std::filesystem::path& path) = 0;
  // Asks for a new size of the window, as a user's resize would; the frames that follow see it.
  virtual void resize(int width, int height) = 0;
};

// Tests only: runs around each frame.
class Driver {
 public:
  virtual ~Driver() = default;
  // After the back end has read the frame's input and before the frame is drawn: input set on
  // the toolkit's IO here (the pointer, its buttons) replaces the real one for this frame.
  virtual void before_frame(Frame&) {}
  // After the frame was drawn.
  virtual void after_frame(Frame&) {}
};

// Opens the window titled "Quorvel" (1280 × 720) and runs it until it closes. Throws WindowError.
void run_window(WindowInputs inputs, RunOptions options, Driver* driver = nullptr);

}  // namespace quorvel_node::gui::window
