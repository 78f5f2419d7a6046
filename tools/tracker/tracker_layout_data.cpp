// The built-in tracker layout and boards documents: a small sample pack in the documents' full structure.
#include "tools/tracker/tracker_layout.h"

namespace kv::tools {

namespace {

// The coordinates are worked out in advance and depend on each other, so moving one means moving
// the rest. In the first area image, label_y 8 plus label_height 16 puts the maps at y 24, and 24
// + 240 + margin 8 gives the height 272. At scale 3/4 the cave's 640x480 background takes 480x360.
// A world dot is the offset from x0 and z0 over units_per_pixel, with z counted downwards: 33048 /
// 54 = 612 and (86016 - 34824) / 54 = 948. The chest at (108, 124) less its map's corner (8, 24),
// plus the room's bg_y 10, is (100, 110) in the room image.
constexpr std::string_view kLayout = R"json({
  "format": 1,
  "format_minor": 1,
  "source": "korvane built-in sample",
  "pack_uid": "av2_korvane",
  "style": {"margin": 8, "gap": 8, "label_height": 16, "background": "#1c1c22", "label_colour": "#e8e8f0", "dot": {"size": 12, "colour": "#ff3030", "outline": "#ffffff"}, "door": {"fill": "#ffd23c", "text": "#14141a", "outline": "#14141a"}},
  "images": [{"path": "images/maps/harbour_town.png", "kind": "area", "area": "Harbour Town", "width": 672, "height": 272, "scale": "1/1", "maps": [{"map": 12, "label": "12 Harbour Square", "x": 8, "y": 24, "w": 320, "h": 240, "bg_w": 320, "bg_h": 240, "label_y": 8}, {"map": 13, "label": "13 Harbour Inn", "x": 344, "y": 24, "w": 320, "h": 240, "bg_w": 320, "bg_h": 240, "label_y": 8}]}, {"path": "images/maps/north_cave.png", "kind": "area", "area": "North Cave", "width": 496, "height": 392, "scale": "3/4", "maps": [{"map": 40, "label": "40 Cave Mouth", "x": 8, "y": 24, "w": 480, "h": 360, "bg_w": 640, "bg_h": 480, "label_y": 8}]}, {"path": "images/maps/world_overworld.png", "kind": "world", "world_map": 1, "name": "Overworld", "width": 2048, "height": 1592, "x0": 0, "z0": 86016, "units_per_pixel": 54, "dots": [{"group": "towns", "key": "harbour_town", "x": 612, "y": 948, "world": [33048, 34824], "via_map": 12, "areas": ["Harbour Town"]}, {"group": "dungeons", "key": "north_cave", "x": 1320, "y": 402, "world": [71280, 64308], "via_map": 40, "areas": ["North Cave"]}]}],
  "rooms": [{"path": "images/rooms/12.png", "map": 12, "name": "Harbour Square", "label": "12 Harbour Square", "area": "Harbour Town", "width": 320, "height": 250, "bg_y": 10, "font_scale": 1, "location_size": 12, "label_box": [0, 0, 320, 10], "scene_doors": [{"door": 2, "map": 14}], "doors": [{"letter": "A", "id": 0, "x": 160, "y": 236, "box": [152, 228, 16, 14], "how": "region", "to": [{"door": 1, "map": 13, "back": 0}]}, {"letter": "B", "id": 1, "x": 20, "y": 130, "box": [12, 122, 16, 14], "how": "actor", "clamped": true, "to": [{"door": 0, "map": 40, "conditional": true}]}]}, {"path": "images/rooms/13.png", "map": 13, "name": "Harbour Inn", "label": "13 Harbour Inn", "area": "Harbour Town", "width": 320, "height": 250, "bg_y": 10, "font_scale": 1, "location_size": 12, "label_box": [0, 0, 320, 10], "doors": [{"letter": "A", "id": 0, "x": 160, "y": 240, "box": [152, 232, 16, 14], "how": "region", "to": [{"door": 0, "map": 12, "back": 0}]}]}, {"path": "images/rooms/40.png", "map": 40, "name": "Cave Mouth", "label": "40 Cave Mouth", "area": "North Cave", "width": 640, "height": 500, "bg_y": 20, "font_scale": 2, "location_size": 24, "label_box": [0, 0, 640, 20], "doors": [{"letter": "A", "id": 0, "x": 320, "y": 490, "box": [304, 470, 32, 28], "how": "region", "to": [{"door": 1, "map": 12}]}]}],
  "room_groups": [{"area": "Harbour Town", "image": "images/maps/harbour_town.png", "world": 1, "entrances": [12], "rooms": [12, 13]}, {"area": "North Cave", "image": "images/maps/north_cave.png", "world": 1, "entrances": [40], "rooms": [40]}],
  "checks": {"Harbour Square: chest": {"image": "images/maps/harbour_town.png", "x": 108, "y": 124, "map": 12, "how": "chest", "world": [33048, 0, 34824], "room": {"image": "images/rooms/12.png", "x": 100, "y": 110}}, "Harbour Inn: innkeeper": {"image": "images/maps/harbour_town.png", "x": 500, "y": 150, "map": 13, "how": "actor", "room": {"image": "images/rooms/13.png", "x": 156, "y": 136}}, "North Cave: spring": {"image": "images/maps/north_cave.png", "x": 248, "y": 200, "map": 40, "how": "region"}},
  "area_only": {}
}
)json";

// Each cell is x, y, width, height and text, in pixels of its own board. Rows step by 54, a
// 46-pixel cell and a gap of 8, so 76 is followed by 130 and 184. The board sizes leave room for a
// fuller grid than the cells listed: 1376 is four 330-pixel columns with three gaps of 8 and a
// margin of 16 on both sides, and 786 is 76 + 13 rows of 54 - 8 + 16. The pack_uid repeats the
// layout's and equals kTrackerPackId, which names the pack folder, so the three change together.
constexpr std::string_view kBoards = R"json({
  "source": "korvane built-in sample",
  "pack_uid": "av2_korvane",
  "style": {"background": "#1c1c22", "cell": "#283040", "outline": "#5a6274", "text": "#e8e8f0", "hint": "#8c94a8", "label_x": 50, "margin": 16},
  "player_icon": {"path": "images/status/you.png", "width": 64, "height": 64},
  "boards": [{"path": "images/boards/board_shops.png", "title": "Shops", "hint": "click a square for its checks", "width": 1376, "height": 786, "cells": [[16, 76, 330, 46, "Harbour Town: general store"], [16, 130, 330, 46, "Harbour Town: weapon shop"], [16, 184, 330, 46, "North Village: item shop"]]}, {"path": "images/boards/board_crafts.png", "title": "Item Creation", "hint": "click a square for its checks", "width": 1038, "height": 570, "cells": [[16, 76, 330, 46, "Harbour Town: workshop"], [16, 130, 330, 46, "North Village: smithy"]]}, {"path": "images/boards/board_killer_moves.png", "title": "Killer Moves", "hint": "click a square for its checks", "width": 700, "height": 300, "cells": [[16, 76, 330, 46, "Training hall"], [16, 130, 330, 46, "Mountain master"]]}, {"path": "images/boards/board_skills.png", "title": "Guilds and Learning", "hint": "click a square for its checks", "width": 1038, "height": 570, "cells": [[16, 76, 330, 46, "Harbour Town: magic guild"], [16, 130, 330, 46, "North Village: thieves' guild"]]}, {"path": "images/boards/board_drops.png", "title": "Enemy Drops", "hint": "click a square for its checks", "width": 1038, "height": 462, "cells": [[16, 76, 330, 46, "North Cave: common drops"], [16, 130, 330, 46, "North Cave: rare drops"]]}]
}
)json";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and callers need not
// copy it to keep it. tracker_layout_text falls back to it when KV_TRACKER_LAYOUT is unset or
// empty; a named file that cannot be read is an error there and does not lead back here.
std::string_view builtin_tracker_layout() { return kLayout; }

// Chosen separately from the layout: KV_TRACKER_BOARDS alone decides whether this text is used, so
// a run may pair a layout file with these boards or the reverse.
std::string_view builtin_tracker_boards() { return kBoards; }

}  // namespace kv::tools
