// The field's screen: the size of the picture it draws and the centre that its 3D points are projected around.
#pragma once

namespace kv::game::field {

/// The drawn picture: 320 by 224 pixels.
inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 224;
/// The screen point that projected points are placed around.
inline constexpr int kScreenCentreX = 160;
inline constexpr int kScreenCentreY = 120;

}  // namespace kv::game::field
