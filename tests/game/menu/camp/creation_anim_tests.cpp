// Tests of the creation animation as the item-creation page plays it: the four models the morph is made of for
// a success, a failure and a tool, the viewer's view while it plays, the 301 morph frames before the dialog
// closes and the page goes on, buttons that do nothing meanwhile, the page without a viewer, and the bound on a
// wait for models that never load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/menu/camp/creation_anim.h"
#include "game/menu/camp/creation_page.h"
#include "game/menu/camp/item_viewer.h"
#include "game/menu/framework/menu_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu::creation_anim_test {
namespace {

// Items with models of their own size (vertex 0 at (0, -size)), so each loaded model tells which item it is.
constexpr int kFirst = 11, kSecond = 12, kFailure = 13, kSuccess = 14, kTool = 15;
const std::map<int, std::int16_t> kModelSize = {
    {kFirst, 100}, {kSecond, 200}, {kFailure, 300}, {kSuccess, 400}, {kTool, 500}};

// Morph frames 0 to 300 are drawn, one a frame.
constexpr int kMorphFrames = 301;

std::map<std::uint32_t, std::vector<std::uint8_t>> creation_disc() {
  test::CampMenuDisc camp;
  for (const auto& [item, size] : kModelSize) camp.item_model(item, test::BuildCampSizedModelFile(size));
  return camp.entries();
}

// The materials and result of one attempt, as the page holds them when the animation starts.
struct Attempt {
  int first = kFirst;
  int tool = 0;
  int second = kSecond;
  bool success = true;
  int failure_item = kFailure;
  int success_item = kSuccess;
};

class CreationAnimTest : public test::MenuPageTest {
 protected:
  void TearDown() override { set_current_creation_viewer(nullptr); }

  // A creation page settled at its prompt (phase 5), with its creation viewer.
  void open_page(std::map<std::uint32_t, std::vector<std::uint8_t>> entries) {
    set_current_creation_viewer(nullptr);
    StartMenu(std::move(entries));
    page_ = new CreationPage(&kCreationCookingDescriptor);
    for (int i = 0; i < 40 && page_->phase != kCreationPhasePrompt; ++i) h_->run_frames(1);
    ASSERT_EQ(page_->phase, kCreationPhasePrompt);
  }

  // The attempt has been made: the page's next tick starts the animation (phase 6).
  CreationAnim* start(const Attempt& a) {
    page_->first_item = static_cast<std::int16_t>(a.first);
    page_->tool_item = static_cast<std::int16_t>(a.tool);
    page_->second_item = static_cast<std::int16_t>(a.second);
    page_->success = a.success ? 1 : 0;
    page_->failure_item = static_cast<std::int16_t>(a.failure_item);
    page_->success_item = static_cast<std::int16_t>(a.success_item);
    page_->phase = kCreationPhaseAnimStart;
    h_->run_frames(1);
    return dynamic_cast<CreationAnim*>(page_->waiting_child);
  }

  CreationViewer* viewer() const { return current_creation_viewer(); }

  // Runs frames until the viewer leaves the loading state; the frames it took (-1 after the limit).
  int frames_until_morphing(int limit) {
    for (int n = 1; n <= limit; ++n) {
      h_->run_frames(1);
      if (viewer()->state != 1) return n;
    }
    return -1;
  }

  CreationPage* page_ = nullptr;
};

// ---- The morph of a creation ----

TEST_F(CreationAnimTest, MorphRunsFromTheMaterialsIntoTheProductAndThePageGoesOnWhenItEnds) {
  open_page(creation_disc());
  ASSERT_NE(viewer(), nullptr);
  page_->guide_bits = 0x0007;

  CreationAnim* anim = start({});
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(page_->wait_tag, kCreationWaitTag);
  EXPECT_EQ(page_->phase, kCreationPhaseAnim);
  EXPECT_EQ(page_->guide_bits, 0x0006);  // no member switching while it plays
  EXPECT_EQ(anim->viewer, viewer());
  EXPECT_EQ(anim->models_set, 1);
  EXPECT_EQ(viewer()->mode, 1);
  EXPECT_EQ(viewer()->requested, 0);  // model 0 asked for last: the plain model view shows nothing
  // The animation's view: screen offset (156, 112), depth 12: z 3072, near 448, far 1088.
  EXPECT_EQ(viewer()->translation[2], 12 * 256);
  EXPECT_EQ(viewer()->near_z, 448);
  EXPECT_EQ(viewer()->far_z, 1088);

  // While the models load nothing is blended; the frame the last one is in, the blends start at morph frame 0.
  ASSERT_GT(frames_until_morphing(40), 0);
  EXPECT_EQ(viewer()->state, 3);
  EXPECT_EQ(viewer()->morph_frame, 0);
  EXPECT_EQ(anim->step, kCreationAnimMorphing);
  EXPECT_EQ(anim->close_kind, 0);

  // Frames 0 to 300 are drawn; the frame after the last one the models are freed and the dialog closes.
  h_->run_frames(kMorphFrames - 1);
  EXPECT_EQ(viewer()->state, 3);
  EXPECT_EQ(anim->close_kind, 0);
  EXPECT_EQ(page_->phase, kCreationPhaseAnim);
  h_->run_frames(1);
  EXPECT_EQ(viewer()->state, 0);
  EXPECT_EQ(anim->step, kCreationAnimClosed);
  EXPECT_EQ(anim->close_kind, 2);
  EXPECT_EQ(page_->phase, kCreationPhaseAnim);
  // The page learns of the close in its next tick and makes the item after it.
  h_->run_frames(1);
  EXPECT_EQ(page_->phase, kCreationPhaseMake);

  // Once the dialog is gone the viewer has the page's view again: depth 24, z 6144, near 1216, far 1856.
  h_->run_frames(10);
  EXPECT_EQ(viewer()->translation[2], 24 * 256);
  EXPECT_EQ(viewer()->near_z, 1216);
  EXPECT_EQ(viewer()->far_z, 1856);
}

TEST_F(CreationAnimTest, ProductMadeIsTheLastModelAndTheOtherProductTheThird) {
  struct Case {
    const char* name;
    Attempt attempt;
    std::vector<int> models;  // A, B, C, D by item (0: none)
  };
  const Case cases[] = {
      {"success", {}, {kFirst, kSecond, kFailure, kSuccess}},
      {"failure", {.success = false}, {kFirst, kSecond, kSuccess, kFailure}},
      {"failure without a failure product", {.success = false, .failure_item = 0}, {kFirst, kSecond, kSuccess, 0}},
      {"tool without a first material", {.first = 0, .tool = kTool}, {kTool, kSecond, kFailure, kSuccess}},
  };
  for (const Case& c : cases) {
    open_page(creation_disc());
    ASSERT_NE(viewer(), nullptr) << c.name;
    CreationAnim* anim = start(c.attempt);
    ASSERT_NE(anim, nullptr) << c.name;
    ASSERT_GT(frames_until_morphing(40), 0) << c.name;
    for (std::size_t i = 0; i < 4; ++i) {
      const ItemModel& model = viewer()->models[i].model;
      if (c.models[i] == 0) {
        EXPECT_TRUE(model.missing()) << c.name << " model " << i;
        continue;
      }
      ASSERT_FALSE(model.missing()) << c.name << " model " << i;
      EXPECT_EQ(model.vertex(0).y, -kModelSize.at(c.models[i])) << c.name << " model " << i;
    }
    // With or without its last model the morph plays its 301 frames.
    h_->run_frames(kMorphFrames);
    EXPECT_EQ(anim->close_kind, 2) << c.name;
  }
}

TEST_F(CreationAnimTest, ConfirmAndCancelDuringTheMorphPlayNoSoundAndChangeNothing) {
  open_page(creation_disc());
  test::WriteMenuButtonMap();
  CreationAnim* anim = start({});
  ASSERT_NE(anim, nullptr);
  ASSERT_GT(frames_until_morphing(40), 0);
  h_->run_frames(10);  // well past the dialog's opening ticks
  const int frame = viewer()->morph_frame;
  test::MenuSounds().clear();

  for (const std::uint16_t button : {test::menu_button::kConfirm, test::menu_button::kCancel}) {
    h_->pad({button, 0});
    h_->run_frames(20);
  }

  EXPECT_EQ(test::MenuSounds(), std::vector<int>{});
  EXPECT_EQ(anim->close_kind, 0);
  EXPECT_EQ(anim->step, kCreationAnimMorphing);
  EXPECT_EQ(viewer()->morph_frame, frame + 40);
  EXPECT_EQ(page_->phase, kCreationPhaseAnim);
}

// ---- Without the morph ----

TEST_F(CreationAnimTest, WithoutACreationViewerTheDialogClosesOnItsSecondFrame) {
  // No item data on the disc: the page never gets its menu data block, so it makes no viewer.
  StartMenu({});
  page_ = new CreationPage(&kCreationCookingDescriptor);
  h_->run_frames(3);
  ASSERT_EQ(viewer(), nullptr);

  CreationAnim* anim = start({});  // its first frame
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->viewer, nullptr);
  EXPECT_EQ(anim->models_set, 0);
  EXPECT_EQ(anim->step, kCreationAnimMorphing);
  EXPECT_EQ(anim->close_kind, 0);
  h_->run_frames(1);
  EXPECT_EQ(anim->step, kCreationAnimClosed);
  EXPECT_EQ(anim->close_kind, 2);
  EXPECT_EQ(page_->phase, kCreationPhaseAnim);
  h_->run_frames(1);
  EXPECT_EQ(page_->phase, kCreationPhaseMake);
}

// The recorded bound on the wait for the models (the console waited forever).
TEST_F(CreationAnimTest, ModelsThatNeverLoadEndTheWaitAndGiveTheViewBack) {
  // A menu data block without a model table: the viewer requests nothing and its models never arrive.
  StartMenu({});
  menu_context().menu_data = kv::test::BuildCreationMenuData({}, {}, {});
  auto* page = new CreationPage(&kCreationSpecialtyDescriptor);
  page->attach_viewer();
  auto* viewer = current_creation_viewer();
  ASSERT_NE(viewer, nullptr);
  page->first_item = 10;
  page->success = 1;
  page->success_item = 50;
  CreationAnim* anim = start_creation_anim(*page);
  EXPECT_EQ(anim->models_set, 1);
  EXPECT_EQ(viewer->state, 1);
  int ticks = 0;
  const test::LogCapture log;
  while (anim->step == kCreationAnimWaiting && ticks < 1000) {
    anim->tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, kCreationAnimModelWait + 1);
  // One report says why no morph was shown.
  const std::string& warned = log.text_at(runtime::LogLevel::kWarning);
  EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1) << warned;
  EXPECT_EQ(viewer->state, 0);  // models freed
  EXPECT_EQ(viewer->translation[2], 256 * kCreationPageViewDepth);
  anim->tick();
  EXPECT_EQ(anim->step, kCreationAnimClosed);
  page->detach();
}

}  // namespace
}  // namespace kv::game::menu::creation_anim_test
