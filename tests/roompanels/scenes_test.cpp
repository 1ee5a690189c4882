// The room panels' scene files: each loads, and every widget the library looks up is there with its kind
// (a missing one silently switches a feature off).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/loop.h"
#include "engine/scenefile.h"

namespace {

// One scene file with the widgets it must hold. The pairs keep bare pointers to the text, so fill
// them from string literals, which live as long as the program.
struct Lookup {
  const char* file;
  std::vector<std::pair<const char*, const char*>> widgets;  // name (found anywhere below the root), kind
};

TEST(RoomScenes, EveryWidgetTheLibraryLooksUpIsThere) {
  // The loop is reset on entry as well as at the end, because a failing ASSERT leaves the test
  // before the closing reset is reached.
  pf::Loop::reset();
  // A widget added to the library's lookups needs its row here, or its absence goes unnoticed.
  // Where a scene lacks a widget that a similar one has, as VoteLayerNarrow.csb does with the two
  // vote buttons, the row simply doesn't ask for it.
  const std::vector<Lookup> lookups = {
      {"PvpDialogWin.csb",
       {{"Text_doc", "text"}, {"Text_1", "text"}, {"Text_time", "text"}, {"Button_left", "button"},
        {"Button_right", "button"}}},
      {"PvpDialogFail.csb",
       {{"Text_doc", "text"}, {"Text_time", "text"}, {"Button_left", "button"}, {"Button_right", "button"}}},
      {"PvpDialogVia.csb", {{"Text_doc", "text"}, {"Button_exit", "button"}}},
      {"VoteLayer.csb",
       {{"Sprite_vote_progBar_bg", "pic"}, {"Text_title", "text"}, {"Text_content", "text"},
        {"Button_vote_Y", "button"}, {"Button_vote_N", "button"}}},
      {"VoteLayerNarrow.csb", {{"Sprite_vote_progBar_bg", "pic"}, {"Text_title", "text"}, {"Text_content", "text"}}},
      {"FcRestLayer.csb", {{"Button_Y", "button"}, {"Button_N", "button"}}},
      {"insertbarrageLayer.csb",
       {{"TextField_1", "input"}, {"Button_Text_Send", "button"}, {"Button_closTextField", "button"},
        {"Button_0", "button"}, {"Button_1", "button"}, {"Button_2", "button"}, {"Button_3", "button"},
        {"Button_4", "button"}, {"Button_5", "button"}, {"Button_6", "button"}}},
      {"BattleChatItem.csb",
       {{"sp_user_icon", "pic"}, {"Text_Chat_usetName", "text"}, {"Text_chat_content", "text"},
        {"Image_chat_bg_r", "pic"}, {"Text_title", "text"}}},
      {"ComplainLayer.csb",
       {{"complain_node", "box"}, {"button_confirm_1", "button"}, {"complain_close", "button"},
        {"names_list", "list"}, {"names_layout_moudle", "box"}, {"text_tips", "text"},
        {"complain_name_moudle_0", "box"}, {"complain_name_moudle_1", "box"}, {"complain_name_moudle_2", "box"},
        {"complain_name_label", "text"}, {"select_image", "image"}}},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.file);
    pf::Elem* root = pf::SceneFile::load(l.file);
    // Fatal, because the lookups below go through root. The loader's own error text says why the
    // file failed.
    ASSERT_NE(root, nullptr) << pf::SceneFile::lastError();
    for (const auto& w : l.widgets) {
      pf::Elem* e = root->find(w.first);
      // Fatal too, since kindOf needs an element. The first missing widget therefore ends the
      // whole test, later files included, while a wrong kind is only recorded and the loop goes
      // on.
      ASSERT_NE(e, nullptr) << w.first;
      EXPECT_EQ(pf::SceneFile::kindOf(e), w.second) << w.first;
    }
  }
  pf::Loop::reset();
}

}  // namespace
