// Draws Dear ImGui's frames with SDL's 2D renderer (the fallback when OpenGL 3.3 is not available).
#pragma once
#include <SDL.h>

struct ImDrawData;

namespace kv::setup {

/// Makes the font atlas texture on the renderer; false when SDL cannot make it.
bool sdl_imgui_init(SDL_Renderer* renderer);
/// Draws the frame's draw lists with SDL_RenderGeometryRaw, clipped per command.
void sdl_imgui_render(SDL_Renderer* renderer, ImDrawData* data);
/// Frees the font atlas texture.
void sdl_imgui_shutdown();

}  // namespace kv::setup
