// Tests of the creation animation: the four morph models, the close without a viewer, the silent buttons, and
// the bound on a wait for models that never load.
#include "game/menu/camp/creation_anim.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/menu/camp/creation_page.h"
#include "game/menu/camp/item_viewer.h"
#include "game/menu/framework/menu_context.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_harness.h"

namespace kv::game::menu {
namespace {

class CreationAnimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<kv::test::MenuHarness>();
    set_current_creation_viewer(nullptr);
  }
  void TearDown() override { set_current_creation_viewer(nullptr); }
  std::unique_ptr<kv::test::MenuHarness> h_;
};

TEST_F(CreationAnimTest, ModelsMorphIntoTheProductThatWillBeMade) {
  struct Case {
    const char* name;
    int first, second, tool, success, failure_item, success_item;
    CreationAnimModels models;
  };
  const Case cases[] = {
      {"success", 10, 12, 60, 1, 51, 50, {10, 12, 51, 50}},
      {"failure", 10, 12, 60, 0, 51, 50, {10, 12, 50, 51}},
      {"failure without a product", 10, 12, 60, 0, 0, 50, {10, 12, 50, 0}},
      {"no first material: the tool", 0, 12, 60, 1, 0, 50, {60, 12, 0, 50}},
  };
  auto* page = new CreationPage(&kCreationSpecialtyDescriptor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page->first_item = static_cast<std::int16_t>(c.first);
    page->second_item = static_cast<std::int16_t>(c.second);
    page->tool_item = static_cast<std::int16_t>(c.tool);
    page->success = static_cast<std::int16_t>(c.success);
    page->failure_item = static_cast<std::int16_t>(c.failure_item);
    page->success_item = static_cast<std::int16_t>(c.success_item);
    const CreationAnimModels m = creation_anim_models(*page);
    EXPECT_EQ(m.a, c.models.a);
    EXPECT_EQ(m.b, c.models.b);
    EXPECT_EQ(m.c, c.models.c);
    EXPECT_EQ(m.d, c.models.d);
  }
  page->detach();
}

TEST_F(CreationAnimTest, WithoutAViewerClosesOnItsSecondTickAndIgnoresButtons) {
  auto* page = new CreationPage(&kCreationSpecialtyDescriptor);
  page->phase = kCreationPhaseAnimStart;
  page->guide_bits = kGuideMembers;
  CreationAnim* anim = start_creation_anim(*page);
  EXPECT_EQ(page->phase, kCreationPhaseAnim);
  EXPECT_EQ(page->guide_bits & kGuideMembers, 0);
  EXPECT_EQ(page->waiting_child, anim);
  EXPECT_EQ(anim->models_set, 0);
  for (auto press : {&CreationAnim::on_confirm, &CreationAnim::on_cancel}) {
    anim->sound = kSoundButton;
    (anim->*press)(1);
    EXPECT_EQ(anim->sound, 0);
    EXPECT_EQ(anim->step, kCreationAnimWaiting);
  }
  anim->tick();
  EXPECT_EQ(anim->step, kCreationAnimMorphing);
  EXPECT_EQ(anim->closing, 0);
  anim->tick();
  EXPECT_EQ(anim->step, kCreationAnimClosed);
  EXPECT_NE(anim->closing, 0);
  page->detach();
}

// The recorded bound on the wait for the models (the console waited forever).
TEST_F(CreationAnimTest, ModelsThatNeverLoadEndTheWaitAndGiveTheViewBack) {
  // A menu data block without a model table: the viewer requests nothing and its models never arrive.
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
  while (anim->step == kCreationAnimWaiting && ticks < 1000) {
    anim->tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, kCreationAnimModelWait + 1);
  EXPECT_EQ(viewer->state, 0);  // models freed
  EXPECT_EQ(viewer->translation[2], 256 * kCreationPageViewDepth);
  anim->tick();
  EXPECT_EQ(anim->step, kCreationAnimClosed);
  page->detach();
}

}  // namespace
}  // namespace kv::game::menu
