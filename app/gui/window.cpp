#include "app/gui/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/gui/fonts.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui::window {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr auto kFrameInterval = std::chrono::microseconds(1'000'000 / 60);
constexpr float kIniSavingSeconds = 30.0f;
constexpr const char* kLogTarget = "quorvel_node::gui::window";

// GLFW reports its errors through a callback; the last one explains a failed call.
std::mutex g_error_mutex;
std::string g_last_error = "unknown error";

void on_glfw_error(int code, const char* description) {
  std::lock_guard lock(g_error_mutex);
  g_last_error = description != nullptr ? description : "error " + std::to_string(code);
}

std::string last_error() {
  std::lock_guard lock(g_error_mutex);
  return g_last_error;
}

// GLFW's library state, ended whatever way the run ends.
struct GlfwSession {
  GlfwSession() {
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) throw WindowError(last_error());
  }
  ~GlfwSession() { glfwTerminate(); }
  GlfwSession(const GlfwSession&) = delete;
  GlfwSession& operator=(const GlfwSession&) = delete;
};

// Keeps the GL driver libraries that creating the context loaded (the DRI driver, the GLX
// vendor library) loaded until the process ends. Drivers keep allocations past glfwTerminate;
// once unloaded, a leak checker can no longer name where they came from, so they could not be
// told from our own.
void pin_gl_driver() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const char* name = info->dlpi_name;
        if (name != nullptr && (std::strstr(name, "_dri.so") != nullptr || std::strstr(name, "libGLX_") != nullptr)) {
          // Only adds the no-delete flag to an object that is loaded already.
          if (void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
        }
        return 0;
      },
      nullptr);
}

struct NativeWindow {
  NativeWindow() {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    handle = glfwCreateWindow(kWidth, kHeight, "Quorvel", nullptr, nullptr);
    if (handle == nullptr) throw WindowError(last_error());
    glfwMakeContextCurrent(handle);
    // Frames are paced by the loop: vsync is unreliable under Xvfb.
    glfwSwapInterval(0);
    pin_gl_driver();
  }
  ~NativeWindow() { glfwDestroyWindow(handle); }
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  GLFWwindow* handle = nullptr;
};

// The toolkit's context with both back ends.
struct Toolkit {
  Toolkit(GLFWwindow* window, const std::filesystem::path& data_dir) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    if (data_dir.empty()) {
      io.IniFilename = nullptr;
    } else {
      ini_path = (data_dir / "imgui.ini").string();
      io.IniFilename = ini_path.c_str();
    }
    io.IniSavingRate = kIniSavingSeconds;
    fonts::install(io);
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
      ImGui::DestroyContext();
      throw WindowError("the GLFW back end did not start");
    }
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
      ImGui_ImplGlfw_Shutdown();
      ImGui::DestroyContext();
      throw WindowError("the OpenGL 3 back end did not start");
    }
  }
  ~Toolkit() {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
  std::string ini_path;
};

class RunningFrame final : public Frame {
 public:
  RunningFrame(GLFWwindow* window, WindowApp& app) : window_(window), app_(app) {}
  WindowApp& app() override { return app_; }
  int index() const override { return index_; }
  void close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
  bool gl_ok() override {
    bool ok = true;
    while (glGetError() != GL_NO_ERROR) ok = false;
    return ok;
  }
  bool screenshot(const std::filesystem::path& path) override {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (width <= 0 || height <= 0) return false;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    stbi_flip_vertically_on_write(1);
    return stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3) != 0;
  }
  void resize(int width, int height) override { glfwSetWindowSize(window_, width, height); }
  void next() { ++index_; }

 private:
  GLFWwindow* window_;
  WindowApp& app_;
  int index_ = 0;
};

// Once the first frame is on screen: which driver draws it, for reports of a blank or slow window.
void log_renderer() {
  const auto text = [](GLenum name) {
    const auto* value = reinterpret_cast<const char*>(glGetString(name));
    return std::string(value != nullptr ? value : "unknown");
  };
  platform::log::info(kLogTarget, "Window shown: OpenGL " + text(GL_VERSION) + " on " + text(GL_RENDERER));
}

}  // namespace

WindowError::WindowError(std::string_view toolkit_error)
    : platform::Error("failed to run imgui app: " + std::string(toolkit_error)) {}

void run_window(WindowInputs inputs, RunOptions options, Driver* driver) {
  GlfwSession session;
  NativeWindow window;
  Toolkit toolkit(window.handle, options.data_dir);
  WindowApp app(std::move(inputs));
  RunningFrame frame(window.handle, app);

  auto next_frame = std::chrono::steady_clock::now();
  while (glfwWindowShouldClose(window.handle) == GLFW_FALSE) {
    if (options.stop_requested && options.stop_requested()) break;
    const auto now = std::chrono::steady_clock::now();
    if (next_frame > now) {
      glfwWaitEventsTimeout(std::chrono::duration<double>(next_frame - now).count());
    }
    glfwPollEvents();
    next_frame = std::chrono::steady_clock::now() + kFrameInterval;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (driver != nullptr) driver->before_frame(frame);
    ImGui::NewFrame();
    app.frame();
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window.handle, &width, &height);
    glViewport(0, 0, width, height);
    // The background (12, 12, 12) at alpha 180, unmultiplied.
    glClearColor(12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (driver != nullptr) driver->after_frame(frame);
    glfwSwapBuffers(window.handle);
    if (frame.index() == 0) log_renderer();
    frame.next();
  }
}

}  // namespace quorvel_node::gui::window
