// Draws Dear ImGui's frames with SDL's 2D renderer (the fallback when OpenGL 3.3 is not available).
#include "setup/sdl_renderer_backend.h"

#include <cstdint>

#include <imgui.h>

namespace kv::setup {
namespace {

// Keeps one font atlas texture behind a function-local static and turns ImGui's draw data into
// clipped SDL triangle batches. Init uploads the atlas and registers the texture as ImGui's font
// texture id; draw commands carry such ids back, and render casts them to SDL_Texture again. Init
// therefore comes before the first render, and shutdown needs the ImGui context and the renderer
// that owns the texture to be still alive.
SDL_Texture*& font_texture() {
  static SDL_Texture* texture = nullptr;
  return texture;
}

}  // namespace

bool sdl_imgui_init(SDL_Renderer* renderer) {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "korvane_sdl_renderer";
  // Promises that render honours VtxOffset, so ImGui may put more than 65,536 vertices in one list
  // even with 16-bit indices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // ABGR8888 names the packed value; on a little-endian machine its bytes lie in memory as R, G,
  // B, A, the order ImGui delivers.
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width, height);
  if (texture == nullptr) return false;
  SDL_UpdateTexture(texture, nullptr, pixels, width * 4);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  font_texture() = texture;
  io.Fonts->SetTexID(static_cast<ImTextureID>(texture));
  return true;
}

void sdl_imgui_render(SDL_Renderer* renderer, ImDrawData* data) {
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  SDL_RenderGetScale(renderer, &scale_x, &scale_y);
  const int fb_width = static_cast<int>(data->DisplaySize.x * scale_x);
  const int fb_height = static_cast<int>(data->DisplaySize.y * scale_y);
  if (fb_width <= 0 || fb_height <= 0) return;
  const SDL_bool had_clip = SDL_RenderIsClipEnabled(renderer);
  SDL_Rect old_clip{};
  SDL_RenderGetClipRect(renderer, &old_clip);
  const ImVec2 offset = data->DisplayPos;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    const ImDrawIdx* indices = list->IdxBuffer.Data;
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr) {
        // ImDrawCallback_ResetRenderState is a marker value, not a function, so it must not be
        // called.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      ImVec2 clip_min((cmd.ClipRect.x - offset.x), (cmd.ClipRect.y - offset.y));
      ImVec2 clip_max((cmd.ClipRect.z - offset.x), (cmd.ClipRect.w - offset.y));
      if (clip_min.x < 0) clip_min.x = 0;
      if (clip_min.y < 0) clip_min.y = 0;
      if (clip_max.x > static_cast<float>(fb_width)) clip_max.x = static_cast<float>(fb_width);
      if (clip_max.y > static_cast<float>(fb_height)) clip_max.y = static_cast<float>(fb_height);
      if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) continue;
      // ClipRect holds two corners while SDL_Rect wants a size: corners (100, 50) and (300, 200)
      // with a zero offset give x 100, y 50, w 200, h 150.
      const SDL_Rect clip{static_cast<int>(clip_min.x), static_cast<int>(clip_min.y),
                          static_cast<int>(clip_max.x - clip_min.x), static_cast<int>(clip_max.y - clip_min.y)};
      SDL_RenderSetClipRect(renderer, &clip);
      // The command's indices count from VtxOffset, so the vertex pointer moves there and the
      // vertex count passed below shrinks by the same amount.
      const ImDrawVert* first = vertices + cmd.VtxOffset;
      // ImDrawVert's colour is four bytes R, G, B, A in memory, the layout of SDL_Color.
      SDL_RenderGeometryRaw(renderer, static_cast<SDL_Texture*>(cmd.GetTexID()), &first->pos.x, sizeof(ImDrawVert),
                            reinterpret_cast<const SDL_Color*>(&first->col), sizeof(ImDrawVert), &first->uv.x,
                            sizeof(ImDrawVert), list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset),
                            indices + cmd.IdxOffset, static_cast<int>(cmd.ElemCount), sizeof(ImDrawIdx));
    }
  }
  // A null rectangle turns clipping off, which restores a renderer that had none.
  SDL_RenderSetClipRect(renderer, had_clip ? &old_clip : nullptr);
}

void sdl_imgui_shutdown() {
  if (font_texture() != nullptr) SDL_DestroyTexture(font_texture());
  font_texture() = nullptr;
  ImGui::GetIO().Fonts->SetTexID(nullptr);
}

}  // namespace kv::setup
