// The game window: SDL window, OpenGL 3.3 core context, frame texture, blit shader and read-back.
#include "runtime/host/presenter.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

#include "runtime/base/error_text.h"
#include "runtime/host/gl_functions.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature, while GCC defines __SANITIZE_ADDRESS__, so
// both are tested. The feature test is nested because a compiler without __has_feature could not
// parse it in the same condition.
#define KV_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_LEAK_CHECKER 1
#endif
#ifdef KV_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace kv::runtime {
namespace {

// One count for all presenters in the process: open raises it after SDL_Init succeeds, and close
// lowers it and calls SDL_Quit at zero. SDL_Quit shuts down every subsystem at once, so quitting
// earlier would take SDL away from another open window.
int g_sdl_users = 0;

// Needs no vertex buffer: vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so the corners
// are (-1,-1), (3,-1) and (-1,3). The part outside the viewport is clipped, and inside it uv runs
// from 0 to 1.
constexpr const char* kVertexShader =
    "#version 330 core\n"
    "out vec2 uv;\n"
    "void main() {\n"
    "  // One triangle covering the viewport; uv.y flipped so image row 0 is the top.\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  uv = vec2(p.x, 1.0 - p.y);\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}";

// Alpha is forced to 1, so the alpha byte of the uploaded pixels has no effect on the picture.
constexpr const char* kFragmentShader =
    "#version 330 core\n"
    "in vec2 uv;\n"
    "out vec4 color;\n"
    "uniform sampler2D image;\n"
    "void main() { color = vec4(texture(image, uv).rgb, 1.0); }";

// The project's web address, given to SDL with the application's name and version.
constexpr const char* kProjectUrl = "https://korvane.net/";
constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;
constexpr int kShaderLogBytes = 1024;

// The system's windowing, message-bus and GL driver libraries keep a few allocations made while a window opens,
// draws or closes until the process ends (and the GL driver is unloaded, so they cannot be named): a sanitizer
// build does not count those as this program's leaks.
class SystemAllocations {
 public:
  // Leak tracking stops here and resumes in the destructor, so each return path of the enclosing
  // function restores it. The object must be a named local: an unnamed temporary would be
  // destroyed at the end of its own statement.
  SystemAllocations() {
#ifdef KV_LEAK_CHECKER
    __lsan_disable();
#endif
  }
  ~SystemAllocations() {
#ifdef KV_LEAK_CHECKER
    __lsan_enable();
#endif
  }
  // A copy would run the enabling destructor a second time without a matching disable.
  SystemAllocations(const SystemAllocations&) = delete;
  SystemAllocations& operator=(const SystemAllocations&) = delete;
};

}  // namespace

std::vector<std::uint32_t> list_displays() {
  // The primary display first, then the others in SDL's order.
  std::vector<std::uint32_t> displays;
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  if (primary != 0) displays.push_back(primary);
  int count = 0;
  SDL_DisplayID* ids = SDL_GetDisplays(&count);
  if (ids != nullptr) {
    for (int i = 0; i < count; ++i) {
      // SDL's list contains the primary display too; skipping it here keeps it from appearing
      // twice.
      if (ids[i] != primary) displays.push_back(ids[i]);
    }
    // SDL allocates the array and leaves it to the caller to free.
    SDL_free(ids);
  }
  return displays;
}

void set_app_metadata(const char* name, const char* version, const char* identifier, bool is_game) {
  SDL_SetAppMetadata(name, version, identifier);
  SDL_SetAppMetadataProperty(SDL_PROP_APP_METADATA_TYPE_STRING, is_game ? "game" : "application");
  SDL_SetAppMetadataProperty(SDL_PROP_APP_METADATA_URL_STRING, kProjectUrl);
}

void fit_window_to_area(int usable_width, int usable_height, int& width, int& height) {
  // An unknown or empty area leaves the requested size as it is.
  if (usable_width <= 0 || usable_height <= 0) return;
  const int room_w = usable_width * 95 / 100;
  const int room_h = usable_height * 90 / 100;
  if (width <= room_w && height <= room_h) return;
  // The tighter side decides the common scale. For 960 x 720 on a usable 1280 x 720, the room is
  // 1216 x 648, the ratios are about 1.27 and 0.9, and the result is 864 x 648.
  const double s = std::min(static_cast<double>(room_h) / height, static_cast<double>(room_w) / width);
  // The minimums are applied to each side separately after scaling, so on a very small area they
  // win over both the room and the proportions.
  width = std::max(320, static_cast<int>(width * s));
  height = std::max(240, static_cast<int>(height * s));
}

void fit_aspect(int window_width, int window_height, float aspect, int& width, int& height) {
  const float w = static_cast<float>(window_width);
  const float h = static_cast<float>(window_height);
  // A picture narrower than the window takes the full height and gets bars at the sides; otherwise
  // it takes the full width. An 800 x 600 window gives 400 x 600 for aspect 0.5 and 800 x 400 for
  // aspect 2. The height test avoids a division by zero, and the aspect itself must not be zero
  // because the other branch divides by it.
  if (window_height > 0 && aspect < w / h) {
    width = static_cast<int>(h * aspect);
    height = window_height;
  } else {
    width = window_width;
    height = static_cast<int>(w / aspect);
  }
}

int presenter_sdl_users() { return g_sdl_users; }

// On success the caller owns the shader and must delete it. On failure the log is read before the
// shader is deleted, since the log goes with it.
std::uint32_t compile_shader(std::uint32_t type, const char* source, std::string* error) {
  const gl::GLuint shader = gl::CreateShader(type);
  gl::ShaderSource(shader, 1, &source, nullptr);
  gl::CompileShader(shader);
  gl::GLint ok = 0;
  gl::GetShaderiv(shader, gl::kCompileStatus, &ok);
  if (ok != 0) return shader;
  char log[kShaderLogBytes] = {};
  gl::GetShaderInfoLog(shader, kShaderLogBytes, nullptr, log);
  set_error(error, std::string("shader compile failed: ") + log);
  gl::DeleteShader(shader);
  return 0;
}

// Starts from the default bindings, so input works even if apply_bindings is not called.
Presenter::Presenter() {
  const settings::InputBindings defaults = settings::input_bindings_defaults();
  for (int i = 0; i < 16; ++i) {
    key_bindings[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(defaults.keys[static_cast<std::size_t>(i)]);
    pad_bindings[static_cast<std::size_t>(i)] = defaults.pads[static_cast<std::size_t>(i)];
  }
}

Presenter::~Presenter() { close(); }

bool Presenter::open(const std::string& title, const PresenterOptions& options, std::string* error) {
  const SystemAllocations system_allocations;
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    set_error(error, std::string("SDL_Init: ") + SDL_GetError());
    return false;
  }
  owns_sdl = true;
  // Counted before anything else can fail, so that close, also run by the destructor, gives this
  // use back after a failed open.
  ++g_sdl_users;

  // The context attributes must be set before the window is created, because SDL uses them when
  // choosing the window's pixel format.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);

  int width = options.width > 0 ? options.width : kDefaultWidth;
  int height = options.height > 0 ? options.height : kDefaultHeight;

  const std::vector<std::uint32_t> displays = list_displays();
  SDL_DisplayID display = 0;
  if (!displays.empty()) {
    // The setting counts from 1: with two displays, 2 selects displays[1], while 0, 3 or a
    // negative number falls back to displays[0].
    const bool in_range = options.monitor > 0 && static_cast<std::size_t>(options.monitor) <= displays.size();
    display = displays[in_range ? static_cast<std::size_t>(options.monitor) - 1 : 0];
  }
  SDL_Rect usable{};
  if (display != 0 && SDL_GetDisplayUsableBounds(display, &usable)) {
    fit_window_to_area(usable.w, usable.h, width, height);
  }

  // Created hidden so that placing it and switching to full screen happen before it is first
  // shown. High pixel density means its size in pixels can differ from the size given here, which
  // is why drawing asks for the size in pixels.
  window = SDL_CreateWindow(title.c_str(), width, height,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (window == nullptr) {
    set_error(error, std::string("SDL_CreateWindow: ") + SDL_GetError());
    return false;
  }

  if (display != 0) {
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    if (options.mode == 2) {
      // An exclusive mode: the closest to the asked size and rate, else the desktop's.
      SDL_DisplayMode closest{};
      if (options.fs_width > 0 && options.fs_height > 0 &&
          SDL_GetClosestFullscreenDisplayMode(display, options.fs_width, options.fs_height,
                                              static_cast<float>(options.fs_refresh), true, &closest)) {
        exclusive_mode_ = SDL_SetWindowFullscreenMode(window, &closest);
      } else if (const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(display); desktop != nullptr) {
        exclusive_mode_ = SDL_SetWindowFullscreenMode(window, desktop);
      }
    }
  }
  // Comes after the display mode is chosen, because that choice decides between exclusive and
  // borderless. Mode 2 without a usable display mode therefore ends up borderless.
  if (options.mode != 0) set_fullscreen_mode(true);

  SDL_ShowWindow(window);

  gl_context = SDL_GL_CreateContext(window);
  if (gl_context == nullptr) {
    set_error(error, std::string("SDL_GL_CreateContext: ") + SDL_GetError());
    return false;
  }
  // The interval applies to the current context, which SDL_GL_CreateContext has just made this
  // one.
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);

  // The functions are looked up only now, with a current context. Each GL call below depends on
  // this step.
  if (const char* missing = load_gl_functions(gl_proc_address); missing != nullptr) {
    set_error(error, std::string("OpenGL function unavailable: ") + missing);
    return false;
  }

  const gl::GLuint vertex = compile_shader(gl::kVertexShader, kVertexShader, error);
  if (vertex == 0) return false;
  const gl::GLuint fragment = compile_shader(gl::kFragmentShader, kFragmentShader, error);
  if (fragment == 0) {
    gl::DeleteShader(vertex);
    return false;
  }
  // Stored in the member at once, so close can delete the program even when linking fails.
  program = gl::CreateProgram();
  gl::AttachShader(program, vertex);
  gl::AttachShader(program, fragment);
  gl::LinkProgram(program);
  // The program keeps the attached shaders alive; deleting them here only marks them to go when
  // the program does.
  gl::DeleteShader(vertex);
  gl::DeleteShader(fragment);
  gl::GLint linked = 0;
  gl::GetProgramiv(program, gl::kLinkStatus, &linked);
  if (linked == 0) {
    set_error(error, "shader link failed");
    return false;
  }

  // The core profile refuses to draw without a bound vertex array, even though this one holds no
  // attributes.
  gl::GenVertexArrays(1, &vertex_array);
  gl::GenTextures(1, &texture);
  gl::BindTexture(gl::kTexture2D, texture);
  // The default minifying filter expects mipmaps. Only level 0 is ever uploaded, so without this
  // setting the texture would be incomplete and could not be sampled.
  gl::TexParameteri(gl::kTexture2D, gl::kTextureMinFilter, gl::kNearest);
  gl::TexParameteri(gl::kTexture2D, gl::kTextureMagFilter, gl::kNearest);
  gl::TexParameteri(gl::kTexture2D, gl::kTextureWrapS, gl::kClampToEdge);
  gl::TexParameteri(gl::kTexture2D, gl::kTextureWrapT, gl::kClampToEdge);
  return true;
}

// Releases in reverse order of dependence: gamepads, GL objects, context, window, then SDL.
// Handles are reset on the way, so a second call, or one after a partly failed open, finds nothing
// left to release twice.
void Presenter::close() {
  const SystemAllocations system_allocations;
  for (SDL_Gamepad* pad : opened_pads_) SDL_CloseGamepad(pad);
  opened_pads_.clear();
  gamepad = nullptr;
  if (gl_context != nullptr) {
    // Two windows may be open: the objects below belong to this window's context.
    SDL_GL_MakeCurrent(window, gl_context);
    // The context can exist without the GL functions when open failed while loading them.
    if (gl::DeleteTextures != nullptr) {
      if (texture != 0) gl::DeleteTextures(1, &texture);
      if (vertex_array != 0) gl::DeleteVertexArrays(1, &vertex_array);
      if (program != 0) gl::DeleteProgram(program);
    }
    SDL_GL_DestroyContext(gl_context);
    gl_context = nullptr;
  }
  texture = 0;
  vertex_array = 0;
  program = 0;
  // A zero size makes the first present after reopening allocate storage for the new texture
  // instead of updating storage that does not exist.
  texture_width = 0;
  texture_height = 0;
  if (window != nullptr) {
    SDL_DestroyWindow(window);
    window = nullptr;
  }
  if (owns_sdl) {
    owns_sdl = false;
    if (--g_sdl_users == 0) SDL_Quit();
  }
  held_keys.clear();
  held_pad_buttons.clear();
  blocked_keys.clear();
  blocked_pad_buttons.clear();
}

void Presenter::make_current() {
  if (window != nullptr && gl_context != nullptr) SDL_GL_MakeCurrent(window, gl_context);
}

// Without a window both sizes come out as 0.
void Presenter::frame_size(float aspect, int& width, int& height) const {
  int w = 0;
  int h = 0;
  if (window != nullptr) SDL_GetWindowSizeInPixels(window, &w, &h);
  fit_aspect(w, h, aspect, width, height);
}

// Shared by present and read_pixels. The caller must have a window and have made its context
// current; swapping is left to the caller.
void Presenter::draw_frame(float aspect) {
  int w = 0;
  int h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  int pw = 0;
  int ph = 0;
  fit_aspect(w, h, aspect, pw, ph);
  gl::Viewport(0, 0, w, h);
  gl::ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl::Clear(gl::kColorBufferBit);
  // The clear has filled the whole window with black, and this viewport limits the picture to its
  // centre. In a 1920 x 1080 window at 4:3 the picture is 1440 x 1080 with 240 pixels of black on
  // each side.
  gl::Viewport((w - pw) / 2, (h - ph) / 2, pw, ph);
  gl::ActiveTexture(gl::kTexture0);
  gl::BindTexture(gl::kTexture2D, texture);
  if (texture_width <= 0 || texture_height <= 0) return;  // nothing uploaded yet: only the black bars
  gl::UseProgram(program);
  // Sampler value 0 refers to texture unit 0, the one the texture was bound to above.
  gl::Uniform1i(gl::GetUniformLocation(program, "image"), 0);
  gl::BindVertexArray(vertex_array);
  gl::DrawArrays(gl::kTriangles, 0, 3);
}

void Presenter::present(const std::uint32_t* pixels, int width, int height, float aspect) {
  if (window == nullptr || gl_context == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
  const SystemAllocations system_allocations;
  make_current();
  gl::ActiveTexture(gl::kTexture0);
  gl::BindTexture(gl::kTexture2D, texture);
  gl::PixelStorei(gl::kUnpackAlignment, 4);
  // A frame of the same size reuses the texture's storage; only a change of size allocates it
  // anew.
  if (width == texture_width && height == texture_height) {
    gl::TexSubImage2D(gl::kTexture2D, 0, 0, 0, width, height, gl::kRgba, gl::kUnsignedByte, pixels);
  } else {
    gl::TexImage2D(gl::kTexture2D, 0, gl::kRgba8, width, height, 0, gl::kRgba, gl::kUnsignedByte, pixels);
    texture_width = width;
    texture_height = height;
  }
  // Kept so that read_pixels can repeat this frame with the same bars.
  last_aspect_ = aspect;
  draw_frame(aspect);
  SDL_GL_SwapWindow(window);
}

// Draws into the back buffer without swapping, so the visible picture does not change. When it
// returns false, the output arguments are untouched.
bool Presenter::read_pixels(std::vector<std::uint32_t>& pixels, int& width, int& height) {
  if (gl_context == nullptr || window == nullptr) return false;
  int w = 0;
  int h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  if (w <= 0 || h <= 0) return false;
  const SystemAllocations system_allocations;
  make_current();
  // The back buffer's contents after a swap are undefined: draw the last frame again (the texture still holds
  // it) and read that, so the read-back is what the window shows.
  draw_frame(last_aspect_);
  // Each side is widened before multiplying, so the product is not computed in int.
  std::vector<std::uint32_t> raw(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  gl::PixelStorei(gl::kPackAlignment, 4);
  gl::ReadPixels(0, 0, w, h, gl::kRgba, gl::kUnsignedByte, raw.data());
  pixels.resize(raw.size());
  // GL rows start at the bottom.
  for (int y = 0; y < h; ++y) {
    // Reverses the row order: with h = 3, output rows 0, 1 and 2 come from raw rows 2, 1 and 0.
    std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(h - 1 - y) * w, w,
                pixels.begin() + static_cast<std::ptrdiff_t>(y) * w);
  }
  width = w;
  height = h;
  return true;
}

bool Presenter::set_title(const std::string& title) {
  if (window == nullptr) return false;
  SDL_SetWindowTitle(window, title.c_str());
  return true;
}

void Presenter::set_fullscreen_mode(bool on) {
  // Recorded even without a window; the full-screen key flips this flag to find the next state.
  fullscreen = on;
  if (window == nullptr) return;
  // A window given an exclusive display mode switches to it; any other (no mode set) becomes borderless on the
  // desktop.
  SDL_SetWindowFullscreen(window, on);
  if (on) {
    SDL_HideCursor();
  } else {
    SDL_ShowCursor();
  }
}

void Presenter::toggle_fullscreen(bool on) { set_fullscreen_mode(on); }

}  // namespace kv::runtime

// This file's own macros end here: in a unity build the next file follows in the same translation unit.
#undef KV_LEAK_CHECKER
