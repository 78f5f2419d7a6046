// The picture viewer's choice of the resident strip that gives up its video-memory slot: strips above the view
// count as well as those below it, and a strip in view never does, however far its slot lies.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/menu/camp/picture_page.h"

namespace {

namespace menu = kv::game::menu;

menu::PictureViewer EmptyPictureViewer() {
  menu::PictureViewer v(4476);
  v.slot_y.fill(-1);
  return v;
}

TEST(PictureStrips, TheStripWhoseSlotLiesFarthestFromTheViewsEndGivesUpItsSlot) {
  // top 40: the view's strips are F = 2 to E - 1 with E = (40 + 15) / 16 + 28 = 31, its end at line 16 E = 496.
  menu::PictureViewer v = EmptyPictureViewer();
  v.top = 40;
  v.slot_y[5] = 0;     // in view: never evicted, though its slot is farthest
  v.slot_y[0] = 16;    // |16 - 496| = 480
  v.slot_y[1] = 464;   // 32
  v.slot_y[40] = 32;   // 464
  EXPECT_EQ(menu::picture_evict_choice(v), 0);
  v.slot_y[0] = -1;
  EXPECT_EQ(menu::picture_evict_choice(v), 40);
  v.slot_y[40] = -1;
  v.slot_y[1] = -1;
  EXPECT_EQ(menu::picture_evict_choice(v), -1) << "only strips in view are resident";
}

}  // namespace
