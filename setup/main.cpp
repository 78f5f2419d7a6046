// korvane-setup: the window, the renderer (OpenGL 3.3 core, else SDL's renderer), Dear ImGui, the frame loop
// and the screenshot of test runs around the one App.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <algorithm>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl3.h>
#include <backends/imgui_impl_sdlrenderer3.h>
#include <imgui.h>

#include "disc/png.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "settings/console_log.h"
#include "setup/app.h"
#include "setup/setup_options.h"

namespace {

using namespace kv::setup;

// The window's clear colour, the same as the page background.
constexpr float kClear[3] = {17 / 255.0f, 21 / 255.0f, 31 / 255.0f};
// The size before scaling, shared by apply_style and load_fonts so that both work from the same
// base. At a window scale of 1.5 the text is asked for at 17 * 1.5 = 25.5.
constexpr float kBaseFontSize = 17.0f;

// The few OpenGL calls that run makes itself, for clearing, textures and screenshots; ImGui's own
// backend draws the interface. The pointers are null until load has run, and load needs the
// context to be current, since a looked-up function may belong to that context.
struct GlFunctions {
  void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void(APIENTRY* Clear)(GLbitfield) = nullptr;
  void(APIENTRY* PixelStorei)(GLenum, GLint) = nullptr;
  void(APIENTRY* ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
  void(APIENTRY* GenTextures)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* BindTexture)(GLenum, GLuint) = nullptr;
  void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint) = nullptr;
  void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
  void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*) = nullptr;

  bool load() {
    // The member's own type is deduced from the argument, so each generic pointer from SDL is cast
    // to the right signature, including the APIENTRY calling convention.
    auto get = [](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(SDL_GL_GetProcAddress(name));
      return fn != nullptr;
    };
    // Every function is looked up, even after one is missing, so none is left holding an old pointer.
    const bool found[] = {get(Viewport, "glViewport"),
                          get(ClearColor, "glClearColor"),
                          get(Clear, "glClear"),
                          get(PixelStorei, "glPixelStorei"),
                          get(ReadPixels, "glReadPixels"),
                          get(GenTextures, "glGenTextures"),
                          get(BindTexture, "glBindTexture"),
                          get(TexParameteri, "glTexParameteri"),
                          get(TexImage2D, "glTexImage2D"),
                          get(DeleteTextures, "glDeleteTextures")};
    return std::all_of(std::begin(found), std::end(found), [](bool f) { return f; });
  }
};

/// The user-interface font file: the Windows fonts there, DejaVu Sans from the system's fonts elsewhere.
std::filesystem::path find_ui_font(bool bold) {
  // The order is the order of preference: the first candidate that is a regular file wins. An
  // empty path means none was found, and load_fonts then falls back.
  std::vector<std::filesystem::path> candidates;
#ifdef _WIN32
  const std::optional<std::string> windir = kv::runtime::getenv_utf8("WINDIR");
  // An unset or empty WINDIR falls back to the usual Windows folder.
  const std::filesystem::path fonts =
      kv::runtime::utf8_to_path(windir && !windir->empty() ? *windir : std::string("C:\\Windows")) / "Fonts";
  for (const char* name : bold ? std::vector<const char*>{"segoeuib.ttf", "tahomabd.ttf", "arialbd.ttf"}
                               : std::vector<const char*>{"segoeui.ttf", "tahoma.ttf", "arial.ttf"}) {
    candidates.push_back(fonts / name);
  }
#else
  for (const char* folder : {"/usr/share/fonts/truetype/dejavu", "/usr/local/share/fonts/truetype/dejavu"}) {
    candidates.push_back(std::filesystem::path(folder) / (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf"));
  }
#endif
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The overload with an error code makes a folder that can't be looked into count as a missing
    // font; the other overload would throw.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

// Needs an ImGui context, and is meant to run once for it: ScaleAllSizes multiplies the sizes
// already in the style, so a second call would scale again those that aren't set here.
void apply_style(float scale) {
  // Gives every colour a dark value first, so those not set below still fit the page.
  ImGui::StyleColorsDark();
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowPadding = ImVec2(18, 16);
  s.WindowRounding = 0;
  s.ChildRounding = 0;
  s.PopupRounding = 8;
  s.PopupBorderSize = 1;
  s.FramePadding = ImVec2(10, 6);
  s.FrameRounding = 5;
  s.FrameBorderSize = 1;
  s.ItemSpacing = ImVec2(10, 8);
  s.ItemInnerSpacing = ImVec2(8, 6);
  s.ScrollbarSize = 13;
  s.ScrollbarRounding = 6;
  s.GrabMinSize = 14;
  s.GrabRounding = 4;
  s.TabRounding = 5;
  // Takes components of 0..255, while ImGui stores 0..1: 230 becomes about 0.90. Alpha is given as
  // 0..1 directly.
  auto c = [&](ImGuiCol col, int r, int g, int b, float a = 1.0f) {
    s.Colors[col] = ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a);
  };
  c(ImGuiCol_Text, 230, 233, 240);
  c(ImGuiCol_TextDisabled, 138, 147, 168);
  c(ImGuiCol_WindowBg, 17, 21, 31);
  // An alpha of 0 lets the window's own background show through child areas, as it does for the
  // scrollbar's track below.
  c(ImGuiCol_ChildBg, 17, 21, 31, 0);
  c(ImGuiCol_PopupBg, 24, 29, 42);
  c(ImGuiCol_Border, 48, 56, 76);
  c(ImGuiCol_FrameBg, 27, 33, 48);
  c(ImGuiCol_FrameBgHovered, 35, 43, 62);
  c(ImGuiCol_FrameBgActive, 42, 52, 74);
  c(ImGuiCol_TitleBg, 24, 29, 42);
  c(ImGuiCol_TitleBgActive, 30, 40, 64);
  c(ImGuiCol_ScrollbarBg, 17, 21, 31, 0);
  c(ImGuiCol_ScrollbarGrab, 52, 60, 82);
  c(ImGuiCol_CheckMark, 110, 165, 245);
  c(ImGuiCol_SliderGrab, 80, 135, 225);
  c(ImGuiCol_SliderGrabActive, 110, 165, 245);
  c(ImGuiCol_Button, 40, 48, 68);
  c(ImGuiCol_ButtonHovered, 52, 63, 90);
  c(ImGuiCol_ButtonActive, 62, 76, 108);
  c(ImGuiCol_Header, 48, 72, 120);
  c(ImGuiCol_HeaderHovered, 56, 84, 138);
  c(ImGuiCol_HeaderActive, 64, 96, 156);
  c(ImGuiCol_Separator, 44, 52, 72);
  c(ImGuiCol_TextSelectedBg, 61, 123, 217, 0.45f);
  c(ImGuiCol_NavCursor, 110, 165, 245);
  c(ImGuiCol_TextLink, 110, 165, 245);
  c(ImGuiCol_ModalWindowDimBg, 0, 0, 0, 0.55f);
  // Tooltips wait ImGui's normal delay with the mouse still, not its short one: setup's tooltips explain, and
  // should not flicker up while the pointer crosses a page.
  s.HoverFlagsForTooltipMouse = ImGuiHoveredFlags_Stationary | ImGuiHoveredFlags_DelayNormal;
  // Has to follow the sizes above, which are written for scale 1: at 1.5 the frame padding of 10
  // by 6 becomes 15 by 9.
  s.ScaleAllSizes(scale);
  // ImGui sizes the fonts as they are used: the base size before the window's scale, times the scale.
  s.FontSizeBase = kBaseFontSize;
  s.FontScaleDpi = scale;
}

// Needs the ImGui context, whose font atlas owns the fonts. Each missing file has a fallback, so
// callers can use the bold font without asking whether one was found.
UiFonts load_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  UiFonts fonts;
  fonts.base_size = kBaseFontSize;
  auto load = [&](const std::filesystem::path& path) -> ImFont* {
    if (path.empty()) return nullptr;
    return io.Fonts->AddFontFromFileTTF(path.string().c_str(), kBaseFontSize);
  };
  fonts.regular = load(find_ui_font(false));
  // ImGui's built-in font stands in when no font file was found.
  if (fonts.regular == nullptr) fonts.regular = io.Fonts->AddFontDefault();
  fonts.bold = load(find_ui_font(true));
  // Without a bold file, bold text is simply drawn in the regular font.
  if (fonts.bold == nullptr) fonts.bold = fonts.regular;
  io.FontDefault = fonts.regular;
  return fonts;
}

// Returns the process's exit code: 0 after the version, the usage text or a written screenshot, 2
// for a bad command line, 1 when SDL or the window fails or the frame limit runs out, 3 when a
// screenshot could not be written, and otherwise the code of the App.
int run(int argc, char** argv) {
  std::vector<std::string> args = kv::runtime::utf8_argv(argc, argv).strings;
  // The first string is the program's own name, which the parser should not see as an argument.
  if (!args.empty()) args.erase(args.begin());
  kv::settings::attach_console(false);
  const std::optional<std::string> script = kv::runtime::getenv_utf8("KV_SETUP_SCRIPT");
  ParsedCommandLine cmd;
  switch (parse_command_line(args, script ? *script : std::string(), cmd)) {
    case CommandLineResult::version:
      std::fprintf(stderr, "Korvane Setup %s\n", std::string(kSetupVersion).c_str());
      return 0;
    case CommandLineResult::help:
      std::fputs(usage_text().c_str(), stderr);
      return 0;
    case CommandLineResult::bad:
      std::fputs(usage_text().c_str(), stderr);
      return 2;
    case CommandLineResult::run:
      break;
  }
  // A reference into cmd, which lives until run returns. Moving cmd.options into the App later
  // leaves this member untouched.
  const std::string& screenshot = cmd.screenshot;
  const int frames = cmd.frames;
  // The game's own metadata call lives in its host library; setup names itself the same way, as an application.
  SDL_SetAppMetadata("Korvane Setup", std::string(kSetupVersion).c_str(), "net.korvane.setup");
  SDL_SetAppMetadataProperty(SDL_PROP_APP_METADATA_TYPE_STRING, "application");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    kv::settings::fatal_message_box(std::string("Setup could not start (SDL_Init: ") + SDL_GetError() + ").");
    return 1;
  }
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  const float content_scale = SDL_GetDisplayContentScale(primary);
  const float scale = window_content_scale(content_scale);
  SDL_Rect usable{};
  // When the bounds can't be had, the window size is worked out from a usable area of 0 by 0.
  if (!SDL_GetDisplayUsableBounds(primary, &usable)) usable = SDL_Rect{};
  int width = 0;
  int height = 0;
  setup_window_size(scale, usable.w, usable.h, width, height);
  // From the end of the window setup on, exactly one of context and renderer is set. The code
  // below tests context alone to choose between the OpenGL path and SDL's.
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  SDL_Renderer* renderer = nullptr;
  GlFunctions gl;
  // The window stays hidden until it has its minimum size and position, so it doesn't appear and
  // then jump. With high pixel density its size in pixels can differ from its size in window
  // units.
  const SDL_WindowFlags base_flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  // Only the value "sdl" skips OpenGL; with anything else OpenGL is tried first and SDL's renderer
  // is the fallback.
  if (cmd.renderer != "sdl") {
    // SDL applies these attributes when it creates the window and the context, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("Korvane Setup", width, height, base_flags | SDL_WINDOW_OPENGL);
    bool ok = window != nullptr;
    if (ok) context = SDL_GL_CreateContext(window);
    // The order counts: the context must be current before the functions are looked up, and each
    // step runs only if the one before it worked.
    ok = ok && context != nullptr && SDL_GL_MakeCurrent(window, context) && gl.load();
    if (ok) {
      // Each swap now waits for the display's refresh, which also keeps the frame loop from
      // running flat out while it is drawing.
      SDL_GL_SetSwapInterval(1);
    } else {
      kv::runtime::log_warning_printf("setup: OpenGL unavailable (%s); using SDL's renderer\n", SDL_GetError());
      // The context goes before its window. The window is then made anew below without the OpenGL
      // flag, and the null context is what sends control there.
      if (context != nullptr) SDL_GL_DestroyContext(context);
      context = nullptr;
      if (window != nullptr) SDL_DestroyWindow(window);
      window = nullptr;
    }
  }
  if (context == nullptr) {
    window = SDL_CreateWindow("Korvane Setup", width, height, base_flags);
    if (window != nullptr) renderer = SDL_CreateRenderer(window, nullptr);
    if (renderer != nullptr) SDL_SetRenderVSync(renderer, 1);
    // Covers both failures: without a window no renderer is created, so the pointer is still null.
    if (renderer == nullptr) {
      kv::settings::fatal_message_box(std::string("Setup could not open its window (") + SDL_GetError() + ").");
      if (window != nullptr) SDL_DestroyWindow(window);
      SDL_Quit();
      return 1;
    }
  }
  // The minimum grows with the display's scale: at 1.5 it is 960 by 720.
  SDL_SetWindowMinimumSize(window, static_cast<int>(640 * scale), static_cast<int>(480 * scale));
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  SDL_ShowWindow(window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  // Keeps ImGui from writing its imgui.ini file, so window layouts aren't carried over between
  // runs.
  io.IniFilename = nullptr;
  apply_style(scale);
  const UiFonts fonts = load_fonts();

  // Lets the App create and free textures without knowing which renderer is in use. A handle is
  // the OpenGL texture name on one path and the SDL_Texture pointer on the other. The functions
  // hold on to gl or the renderer, which must therefore outlive the App.
  TextureOps textures;
  if (context != nullptr) {
    ImGui_ImplSDL3_InitForOpenGL(window, context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    textures.create = [&gl](const std::uint32_t* pixels, int w, int h) -> std::uint64_t {
      GLuint name = 0;
      gl.GenTextures(1, &name);
      gl.BindTexture(GL_TEXTURE_2D, name);
      // Only level 0 is uploaded, while OpenGL's default minifying filter expects mipmaps; without
      // this line the texture would be incomplete and would not show its image.
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
      // On a little-endian machine a 0xAABBGGRR pixel lies in memory as the bytes R, G, B, A,
      // which is what this format and type describe.
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
      return name;
    };
    textures.destroy = [&gl](std::uint64_t handle) {
      const auto name = static_cast<GLuint>(handle);
      gl.DeleteTextures(1, &name);
    };
  } else {
    ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
    ImGui_ImplSDLRenderer3_Init(renderer);
    textures.create = [renderer](const std::uint32_t* pixels, int w, int h) -> std::uint64_t {
      // ABGR8888 names the same 0xAABBGGRR layout as a packed value, so the pixels go over without
      // conversion. The pitch below is the row's length in bytes, four for each pixel.
      SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
      if (texture == nullptr) return 0;
      SDL_UpdateTexture(texture, nullptr, pixels, w * 4);
      SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
      SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
      return reinterpret_cast<std::uintptr_t>(texture);
    };
    textures.destroy = [](std::uint64_t handle) {
      SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(static_cast<std::uintptr_t>(handle)));
    };
  }

  int exit_code = 0;
  {
    // The App has a block of its own so that it is destroyed before ImGui, the context and the
    // renderer are shut down, while its texture functions still work.
    App app(window, fonts, textures, std::move(cmd.options));
    // Frames still to be drawn without waiting. An event sets it to 8, so the interface can settle
    // after input; eight frames without events bring it to 0, and the loop then waits for events
    // instead of drawing constantly.
    int busy = 8;
    int counter = 0;
    const Uint32 window_id = SDL_GetWindowID(window);
    for (;;) {
      bool any_event = false;
      SDL_Event event;
      // The App sees each event first, and one it takes never reaches ImGui or the tests below. It
      // still counts as an event, so the window is redrawn for it.
      auto handle = [&](const SDL_Event& e) {
        any_event = true;
        if (app.filter_event(e)) return;
        ImGui_ImplSDL3_ProcessEvent(&e);
        if (e.type == SDL_EVENT_QUIT) app.request_quit();
        if (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == window_id) app.request_quit();
        // Files may have been changed in another program while this window was in the background,
        // so earlier checks can't be relied on.
        if (e.type == SDL_EVENT_WINDOW_FOCUS_GAINED && e.window.windowID == window_id) app.forget_file_checks();
      };
      // Screenshot runs never wait here. In other runs a wait that times out still leads to a
      // frame, so an idle window is redrawn about four times a second, or ten while the tracker
      // runs.
      if (screenshot.empty() && busy <= 0) {
        if (SDL_WaitEventTimeout(&event, app.tracker_running() ? 100 : 250)) handle(event);
      }
      while (SDL_PollEvent(&event)) handle(event);
      busy = any_event ? 8 : busy - 1;
      // A minimized window is not drawn, so no swap paces the loop; the short sleep does that
      // instead. Screenshot runs go on drawing regardless.
      if (screenshot.empty() && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
        SDL_Delay(50);
        continue;
      }
      // The backends have to start their frame before ImGui::NewFrame, which uses the display
      // size, time and input they supply. ImGui::Render then builds the draw data used further
      // down.
      if (context != nullptr) {
        ImGui_ImplOpenGL3_NewFrame();
      } else {
        ImGui_ImplSDLRenderer3_NewFrame();
      }
      ImGui_ImplSDL3_NewFrame();
      ImGui::NewFrame();
      app.frame();
      ImGui::Render();
      // Frames drawn while the script is waiting don't count, so the frame limit measures progress
      // and not waiting time. Screenshot runs skip the event wait above, hence the short sleep for
      // them.
      if (!app.script_waiting()) {
        ++counter;
      } else if (!screenshot.empty()) {
        SDL_Delay(10);
      }
      const bool capture = !screenshot.empty() && counter >= frames;
      std::vector<std::uint32_t> pixels;
      int shot_w = 0;
      int shot_h = 0;
      if (context != nullptr) {
        int w = 0;
        int h = 0;
        // The viewport and the screenshot are measured in pixels, not in window units, which
        // differ on high-density displays.
        SDL_GetWindowSizeInPixels(window, &w, &h);
        gl.Viewport(0, 0, w, h);
        gl.ClearColor(kClear[0], kClear[1], kClear[2], 1.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (capture && w > 0 && h > 0) {
          std::vector<std::uint32_t> raw(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
          gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
          // Has to come before the swap: afterwards the contents of the back buffer are undefined.
          gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
          pixels.resize(raw.size());
          // OpenGL's rows start at the bottom.
          for (int y = 0; y < h; ++y) {
            // Turns the picture over: with h = 600, row 0 of the result is row 599 of what was
            // read. Each pixel takes four bytes.
            std::memcpy(pixels.data() + static_cast<std::size_t>(y) * w,
                        raw.data() + static_cast<std::size_t>(h - 1 - y) * w, static_cast<std::size_t>(w) * 4);
          }
          shot_w = w;
          shot_h = h;
        }
        SDL_GL_SwapWindow(window);
      } else {
        // ImGui lays out in window units, and this scale turns them into pixels: at a scale of 2,
        // x = 200 lands on pixel 400.
        SDL_SetRenderScale(renderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
        SDL_SetRenderDrawColor(renderer, 17, 21, 31, 255);
        SDL_RenderClear(renderer);
        ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
        if (capture) {
          int w = 0;
          int h = 0;
          SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
          // Read before the frame is presented, as on the OpenGL path. A zero size or a failed
          // read leaves pixels empty, which is reported below as a screenshot not written.
          SDL_Surface* read = w > 0 && h > 0 ? SDL_RenderReadPixels(renderer, nullptr) : nullptr;
          SDL_Surface* rgba = read != nullptr ? SDL_ConvertSurface(read, SDL_PIXELFORMAT_ABGR8888) : nullptr;
          if (rgba != nullptr && rgba->w > 0 && rgba->h > 0) {
            shot_w = rgba->w;
            shot_h = rgba->h;
            pixels.resize(static_cast<std::size_t>(shot_w) * static_cast<std::size_t>(shot_h));
            // Copied row by row because a surface's pitch may be larger than its width times four.
            for (int y = 0; y < shot_h; ++y) {
              std::memcpy(pixels.data() + static_cast<std::size_t>(y) * shot_w,
                          static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::size_t>(y) * rgba->pitch,
                          static_cast<std::size_t>(shot_w) * 4);
            }
          }
          SDL_DestroySurface(rgba);
          SDL_DestroySurface(read);
        }
        SDL_RenderPresent(renderer);
      }
      // A due screenshot ends the run whether or not it could be written, and it takes precedence
      // over a request to quit in the same frame.
      if (capture) {
        bool written = false;
        if (!pixels.empty()) {
          written = kv::disc::png_write_rgba(kv::runtime::utf8_to_path(screenshot), pixels,
                                             static_cast<std::uint32_t>(shot_w), static_cast<std::uint32_t>(shot_h));
        }
        std::printf("setup: %s %s (%dx%d, %s)\n", written ? "wrote" : "could not write", screenshot.c_str(), shot_w,
                    shot_h, context != nullptr ? "OpenGL" : "SDL renderer");
        std::fflush(stdout);
        exit_code = written ? 0 : 3;
        break;
      }
      // Tested after the frame, so a request made by an event or by the frame itself takes effect
      // in this same pass.
      if (app.quit_requested()) {
        exit_code = app.exit_code();
        break;
      }
      // A run with a frame limit but no screenshot is expected to quit by itself; reaching the
      // limit first counts as failure. A limit of 0 or less means none.
      if (screenshot.empty() && frames > 0 && counter >= frames) {
        exit_code = 1;
        break;
      }
    }
  }
  // Taken down in the reverse order of setup: the ImGui backends, the ImGui context, the OpenGL
  // context or renderer, and last the window they draw to.
  if (context != nullptr) {
    ImGui_ImplOpenGL3_Shutdown();
  } else {
    ImGui_ImplSDLRenderer3_Shutdown();
  }
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  if (context != nullptr) SDL_GL_DestroyContext(context);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return exit_code;
}

}  // namespace

// Path operations without an error code throw filesystem_error; here that becomes a message for
// the player and exit code 1. Other exceptions aren't caught.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::filesystem::filesystem_error& e) {
    kv::settings::fatal_message_box(std::string("A file or folder could not be used: ") + e.what());
    return 1;
  }
}
