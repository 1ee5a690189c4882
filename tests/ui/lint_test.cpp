// Resource lint: every widget the library looks up by name exists in its scene file with the kind it expects
// (a missing widget silently switches a feature off), and the pictures it names are there at their sizes.
#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "engine/scenefile.h"
#include "support.h"

using namespace pf;

namespace {

// Checks shipped resources against the names and sizes that code relies on, using two hand-kept
// tables and scans of the resource folders. Scene rows go through SceneFile::load, then walk down
// the path, then kindOf; picture rows go through resolvePath and a full bitmap load. Two further
// tests work on geometry: forEachPadKey puts one pad scene at a time on the stage and hands over
// its visible keys, whose world boxes must not meet the quick bar's tab or the side menu's items.
// Rows and files are labelled with SCOPED_TRACE, so a failure names the resource at fault.
struct Lookup {
  // Handed to SceneFile::load as written, so it has to be spelt as the resource is, ending
  // included.
  const char* file;
  // For example "Panel/Button_Ok/Text" asks the root for Panel, Panel for Button_Ok, and that
  // button for Text. A widget moved one level deeper in the scene no longer matches its row.
  const char* path;  // child names from the scene root, '/'-separated (direct children at each step)
  // Compared with what SceneFile::kindOf reports for the widget found. The widget's name is no
  // guide to it: CheckBox_Size/Image_Size_Bg is listed as a box, and Image_bg is a pic in one
  // scene and an image in another.
  const char* kind;
};

// Extend this table with every lookup the library makes.
const std::vector<Lookup> kLookups = {
    // Loading scene (the "emulator" key "LoadingLayer")
    {"LoadingLayer_1_5_0.csb", "Image_2", "image"},
    {"LoadingLayer_1_5_0.csb", "Image_text", "image"},
    {"LoadingLayer_1_5_0.csb", "Image_bg", "pic"},
    {"LoadingLayer_1_5_0.csb", "Sprite_1", "pic"},
    // Waiting spinners
    {"WaitingLayer_0.csb", "Panel_1", "box"},
    {"WaitingLayer_0.csb", "Panel_1/Image_wait", "image"},
    {"WaitingLayer_1.csb", "Panel_1", "box"},
    {"WaitingLayer_1.csb", "Panel_1/Image_wait", "image"},
    {"WaitingLayer.csb", "Panel", "box"},
    {"WaitingLayer.csb", "Panel/Image_wait", "image"},
    // Prompts (the fixed layout and the "emulator" keys PromptLayer, PromptSaveLayer, PromptWinLayer, PromptLostLayer)
    {"PromptLayer_1_5_0.csb", "Panel", "box"},
    {"PromptLayer_1_5_0.csb", "Panel/Text_Content", "text"},
    {"PromptLayer_1_5_0.csb", "Panel/Button_Ok", "button"},
    {"PromptLayer_1_5_0.csb", "Panel/Button_Cancel", "button"},
    {"PromptLayer_1_5_0.csb", "Panel/Button_Comfirm", "button"},
    {"PromptLayer_1_5_0.csb", "Panel/Button_exit", "button"},
    {"PromptLayer_1_5_0.csb", "Panel/Button_Ok/Text", "text"},
    {"PromptLayer_1_5_0.csb", "Panel/Button_Cancel/Text", "text"},
    {"PromptLayer_1_5_0.csb", "Panel/Button_Comfirm/Text", "text"},
    {"PromptLayer_1_5_0.csb", "Panel/Image_social", "image"},
    {"PromptSaveLayer.csb", "Panel", "box"},
    {"PromptSaveLayer.csb", "Panel/Text_Content", "text"},
    {"PromptSaveLayer.csb", "Panel/Button_Ok", "button"},
    {"PromptSaveLayer.csb", "Panel/Button_Cancel", "button"},
    {"PromptSaveLayer.csb", "Panel/Button_Comfirm", "button"},
    {"PromptSaveLayer.csb", "Panel/Button_exit", "button"},
    {"PromptSaveLayer.csb", "Panel/Button_Ok/Text", "text"},
    {"PromptSaveLayer.csb", "Panel/Button_Cancel/Text", "text"},
    {"PromptSaveLayer.csb", "Panel/Button_Comfirm/Text", "text"},
    {"PromptSaveLayer.csb", "Panel/Image_bg", "image"},
    {"PromptSaveLayer.csb", "Panel/Image_bg/Text_Name", "text"},
    {"PromptSaveLayer.csb", "Panel/Image_bg/Text_time", "text"},
    {"PromptWinLayer.csb", "Panel", "box"},
    {"PromptWinLayer.csb", "Panel/Text_Content", "text"},
    {"PromptWinLayer.csb", "Panel/Button_Ok", "button"},
    {"PromptWinLayer.csb", "Panel/Button_Cancel", "button"},
    {"PromptWinLayer.csb", "Panel/Button_Comfirm", "button"},
    {"PromptWinLayer.csb", "Panel/Button_exit", "button"},
    {"PromptWinLayer.csb", "Panel/Button_Ok/Text", "text"},
    {"PromptWinLayer.csb", "Panel/Button_Cancel/Text", "text"},
    {"PromptWinLayer.csb", "Panel/Button_Comfirm/Text", "text"},
    {"PromptWinLayer.csb", "Panel/Text_gold", "text"},
    {"PromptWinLayer.csb", "Panel/Image_text", "image"},
    {"PromptWinLayer.csb", "Panel/Image_text_01", "image"},
    {"PromptWinLayer.csb", "Panel/Image_small", "image"},
    {"PromptWinLayer.csb", "Panel/Image_big", "image"},
    {"PromptLostLayer.csb", "Panel", "box"},
    {"PromptLostLayer.csb", "Panel/Text_Content", "text"},
    {"PromptLostLayer.csb", "Panel/Button_Ok", "button"},
    {"PromptLostLayer.csb", "Panel/Button_Cancel", "button"},
    {"PromptLostLayer.csb", "Panel/Button_Comfirm", "button"},
    {"PromptLostLayer.csb", "Panel/Button_exit", "button"},
    {"PromptLostLayer.csb", "Panel/Button_Ok/Text", "text"},
    {"PromptLostLayer.csb", "Panel/Button_Cancel/Text", "text"},
    {"PromptLostLayer.csb", "Panel/Button_Comfirm/Text", "text"},
    // Notices, hints and panels of the menu hub
    {"noticeLayer.csb", "Image_1", "image"},
    {"noticeLayer.csb", "Text_content", "text"},
    {"UIMainMenu.csb", "Image_VS", "image"},
    {"UIMainMenu.csb", "Image_VS/p1Delay", "text"},
    {"UIMainMenu.csb", "Image_VS/p2Delay", "text"},
    {"Complain.csb", "Panel/Button_commit", "button"},
    {"PSPNetLayer.csb", "Panel/Button_Close", "button"},
    {"PSPNetLayer.csb", "Panel/content_layout", "box"},
    {"TopTipsLayer.csb", "Image_tips", "image"},
    {"PowerLayer.csb", "Panel/Button_Close", "button"},
    {"PowerLayer.csb", "Panel/Button_recover", "button"},
    {"PowerLayer.csb", "Panel/ScrollView", "scroll"},
    {"PowerLayer.csb", "Panel/Panel_Container", "elem"},
    {"PowerLayer.csb", "Panel/Panel_Container/CheckBox_1", "toggle"},
    {"PowerLayer.csb", "Panel/Panel_Container/CheckBox_2", "toggle"},
    {"PowerLayer.csb", "Panel/Panel_Container/CheckBox_3", "toggle"},
    {"PowerLayer.csb", "Panel/Panel_Container/CheckBox_4", "toggle"},
    {"PowerLayer.csb", "Panel/Panel_Container/CheckBox_5", "toggle"},
    {"PowerCell.csb", "Image_bg", "image"},
    {"PowerCell.csb", "Image_bg/Text_Name", "text"},
    {"PowerCell.csb", "Image_bg/Text_Content", "text"},
    {"PowerCell.csb", "Image_bg/CheckBox", "toggle"},
    {"PowerCell.csb", "Image_bg/Button_Left", "button"},
    {"PowerCell.csb", "Image_bg/Button_Right", "button"},
    // Save-slot panel (the "emulator" keys RecordLayer and RecordItem) and the screenshot banner
    {"RecordLayer.csb", "Record_ScrollView", "scroll"},
    {"RecordLayer.csb", "Button_close", "button"},
    {"RecordLayer.csb", "Save_Button", "button"},
    {"RecordLayer.csb", "Panel_empty", "box"},
    {"RecordLayer.csb", "Panel_empty/Button_create", "button"},
    {"RecordLayer.csb", "Panel_2", "box"},
    {"RecordItem.csb", "Name_Text", "text"},
    {"RecordItem.csb", "Text_Date", "text"},
    {"RecordItem.csb", "Save_Image", "image"},
    {"RecordItem.csb", "Button_readRecord", "button"},
    {"RecordItem.csb", "Button_read", "button"},
    {"RecordItem.csb", "Button_delete", "button"},
    {"RecordItem.csb", "Button_cover", "button"},
    {"TopTipsLayer.csb", "Text_1", "text"},
    // Display panel (the "emulator" key GraphicLayer)
    {"GraphicLayer.csb", "PageView", "pager"},
    {"GraphicLayer.csb", "Button_close", "button"},
    {"GraphicLayer.csb", "Button_left", "button"},
    {"GraphicLayer.csb", "Button_right", "button"},
    {"GraphicLayer.csb", "Button_graphic", "button"},
    {"GraphicLayer.csb", "CheckBox_1", "toggle"},
    {"GraphicLayer.csb", "CheckBox_2", "toggle"},
    {"GraphicLayer.csb", "CheckBox_3", "toggle"},
    {"GraphicLayer.csb", "graphic_strength", "box"},
    {"GraphicLayer.csb", "graphic_strength/Button_strength", "button"},
    // Disc switch
    {"ChangeDiskLayer.csb", "ChangeScrollView", "scroll"},
    {"ChangeDiskLayer.csb", "img_menu_bg", "image"},
    {"ChangeDiskLayer.csb", "img_menu_bg/Button_close", "button"},
    {"ChangeDiskItem.csb", "Button_commit", "button"},
    {"ChangeDiskItem.csb", "ChangeDiskName", "text"},
    {"TopTipsLayer.csb", "Image_8", "image"},
    // Cheat panel (the "emulator" keys CheatLayer, CheatItem, CheatSubItem and the two fixed scenes)
    {"CheatLayer.csb", "Panel/Button_close", "button"},
    {"CheatLayer.csb", "Panel/ScrollView", "scroll"},
    {"CheatLayer.csb", "Panel/ScrollView_2", "scroll"},
    {"CheatLayer.csb", "Panel/Image_2", "elem"},
    {"CheatLayer.csb", "Panel/Image_2/Button_fixed", "button"},
    {"CheatLayer.csb", "Panel/Image_2/Button_edit", "button"},
    {"CheatLayer.csb", "Panel/Text_zuibi", "text"},
    {"CheatItem.csb", "Text", "text"},
    {"CheatItem.csb", "Button_1", "button"},
    {"CheatItem.csb", "Button_2", "button"},
    {"CheatSubItem.csb", "Text", "text"},
    {"CheatSubItem.csb", "Button_1", "button"},
    {"CheatEditItem.csb", "Text_CheatName", "text"},
    {"CheatEditItem.csb", "Button_CheatEnable", "button"},
    {"CheatEditItem.csb", "Button_CheatAlter", "button"},
    {"CheatEditItem.csb", "Button_CheatDelete", "button"},
    {"InsertCheat_1.csb", "Panel/Button_save", "button"},
    {"InsertCheat_1.csb", "Panel/Button_change", "button"},
    {"InsertCheat_1.csb", "Panel/Text_2", "text"},
    {"InsertCheat_1.csb", "Panel/Text_title", "text"},
    {"InsertCheat_1.csb", "Panel/Button_cheat_1", "button"},
    {"InsertCheat_1.csb", "Panel/Button_cheat_2", "button"},
    {"InsertCheat_1.csb", "Panel/Button_cheat_3", "button"},
    {"InsertCheat_1.csb", "Panel/Image_1/TextField_1", "input"},
    {"InsertCheat_1.csb", "Panel/Image_1/TextField_2", "input"},
    {"InsertCheat_1.csb", "Panel/Image_1/Button_paste", "button"},
    // Quick menu bar (the "emulator" key "QuickLayer")
    {"QuickLayer.csb", "Image_bg_01", "image"},
    {"QuickLayer.csb", "Panel", "box"},
    {"QuickLayer.csb", "Button_move", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_social", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_social/Text", "text"},
    {"QuickLayer.csb", "Image_bg_01/Button_record", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_record/Text", "text"},
    {"QuickLayer.csb", "Image_bg_01/Button_select", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_select/Text", "text"},
    {"QuickLayer.csb", "Image_bg_01/Button_zuobi", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_zuobi/Text", "text"},
    {"QuickLayer.csb", "Image_bg_01/Button_graphics", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_graphics/Text", "text"},
    {"QuickLayer.csb", "Image_bg_01/Button_power", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_power/Text", "text"},
    {"QuickLayer.csb", "Image_bg_01/Button_operator", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_operator/Text", "text"},
    {"QuickLayer.csb", "Image_bg_01/Button_Fast_Read", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_Exit", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_Restart", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_change", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_Voice", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_Speed", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_shots", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_bios", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_Fast_Save", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_Shake", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_Psp_NetVisible", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_left", "button"},
    {"QuickLayer.csb", "Image_bg_01/Button_right", "button"},
    // Replay controls, challenge timer and result
    {"playercord.csb", "Panel_bar/Button_1", "button"},
    {"playercord.csb", "Panel_bar/Button_2", "button"},
    {"playercord.csb", "Panel_bar/Button_3", "button"},
    {"playercord.csb", "Panel_bar/Text_1", "text"},
    {"playercord.csb", "Panel_bar/Panel_1", "box"},
    {"playercord.csb", "Panel_2", "box"},
    {"playercord.csb", "Panel_2/Panel_3", "box"},
    {"playercord.csb", "Panel_2/Panel_3_0", "box"},
    {"playercord.csb", "Panel_2/Panel_3_1", "box"},
    {"playercord.csb", "Panel_2/Panel_3/Text_2", "text"},
    {"playercord.csb", "Panel_2/Panel_3_0/Text_2_0", "text"},
    {"playercord.csb", "Panel_2/Panel_3_1/Text_2_1", "text"},
    {"playercord.csb", "Panel_2/Panel_3/Text_2_2", "text"},
    {"playercord.csb", "Panel_2/Panel_3_0/Text_2_3", "text"},
    {"playercord.csb", "Panel_2/Panel_3_1/Text_2_4", "text"},
    {"time_ranking.csb", "Panel/Text_1", "text"},
    {"PvpDialogVia.csb", "Challenge/Text_doc_0", "text"},
    {"PvpDialogVia.csb", "Challenge/Button_exit_0", "button"},
    {"PvpDialogFail.csb", "Challenge/Text_doc_0", "text"},
    {"PvpDialogFail.csb", "Challenge/Button_exit_0", "button"},
    // Pad editor (the "emulator" keys OperSettingLayer and RockContainer), its tips, stick styles and combination keys
    {"OperSettingLayer.csb", "CheckBox_Size", "toggle"},
    {"OperSettingLayer.csb", "CheckBox_Size/Image_Size_Bg", "box"},
    {"OperSettingLayer.csb", "CheckBox_Size/Image_Size_Bg/Button_Size_Sub", "button"},
    {"OperSettingLayer.csb", "CheckBox_Size/Image_Size_Bg/Button_Size_Add", "button"},
    {"OperSettingLayer.csb", "CheckBox_Alpha", "toggle"},
    {"OperSettingLayer.csb", "CheckBox_Alpha/Image_Alpha_Bg", "box"},
    {"OperSettingLayer.csb", "CheckBox_Alpha/Image_Alpha_Bg/Button_Alpha_Sub", "button"},
    {"OperSettingLayer.csb", "CheckBox_Alpha/Image_Alpha_Bg/Button_Alpha_Add", "button"},
    {"OperSettingLayer.csb", "CheckBox_key", "toggle"},
    {"OperSettingLayer.csb", "CheckBox_key/Image_Turbo_Bg", "box"},
    {"OperSettingLayer.csb", "CheckBox_key/Image_Turbo_Bg/Button_turbo_on", "button"},
    {"OperSettingLayer.csb", "CheckBox_key/Image_Turbo_Bg/Button_turbo_off", "button"},
    {"OperSettingLayer.csb", "CheckBox_Visible", "toggle"},
    {"OperSettingLayer.csb", "CheckBox_Visible/Image_Visible_Bg", "box"},
    {"OperSettingLayer.csb", "CheckBox_Visible/Image_Visible_Bg/Button_Size_Show", "button"},
    {"OperSettingLayer.csb", "CheckBox_Visible/Image_Visible_Bg/Button_Size_Hidden", "button"},
    {"OperSettingLayer.csb", "CheckBox_Size/Image_Size_Bg/Text_size", "text"},
    {"OperSettingLayer.csb", "CheckBox_Alpha/Image_Alpha_Bg/Text_alpha", "text"},
    {"OperSettingLayer.csb", "CheckBox_key/Image_Visible_Bg_trubo", "box"},
    {"OperSettingLayer.csb", "CheckBox_Rock", "toggle"},
    {"OperSettingLayer.csb", "CheckBox_zelk", "toggle"},
    {"OperSettingLayer.csb", "CheckBox_mode", "toggle"},
    {"OperSettingLayer.csb", "Button_Ok", "button"},
    {"OperSettingLayer.csb", "Button_Cancel", "button"},
    {"OperSettingLayer.csb", "Button_Recover", "button"},
    {"OperSettingLayer.csb", "Button_Compose", "button"},
    {"OperSettingLayer.csb", "Button_Rock", "button"},
    {"OperSettingLayer.csb", "Button_Up", "button"},
    {"OperSettingLayer.csb", "Button_Down", "button"},
    {"OperTipsLayer.csb", "Panel_tip/Button_tip_close", "button"},
    {"OperRockLayer.csb", "Panel", "box"},
    {"OperRockLayer.csb", "Panel/ScrollView", "scroll"},
    {"OperRockLayer.csb", "Panel/Button_Close_1", "button"},
    {"OperRockLayer.csb", "Panel/Button_Save_1", "button"},
    {"OperRockContainer.csb", "Image_1", "image"},
    {"OperRockContainer.csb", "Image_choose_1", "image"},
    {"OperRockContainer.csb", "Image_2", "image"},
    {"OperRockContainer.csb", "Image_choose_2", "image"},
    {"OperRockContainer.csb", "Image_3", "image"},
    {"OperRockContainer.csb", "Image_choose_3", "image"},
    {"OperRockContainer.csb", "Image_4", "image"},
    {"OperRockContainer.csb", "Image_choose_4", "image"},
    {"OperRockContainer.csb", "Image_5", "image"},
    {"OperRockContainer.csb", "Image_choose_5", "image"},
    {"ComposeKeySettingLayer.csb", "Panel/CheckBox_F1", "toggle"},
    {"ComposeKeySettingLayer.csb", "Panel/CheckBox_F2", "toggle"},
    {"ComposeKeySettingLayer.csb", "Panel/CheckBox_F3", "toggle"},
    {"ComposeKeySettingLayer.csb", "Panel/CheckBox_F4", "toggle"},
    {"ComposeKeySettingLayer.csb", "Panel/CheckBox_1", "toggle"},
    {"ComposeKeySettingLayer.csb", "Panel/scrollView_btn", "scroll"},
    {"ComposeKeySettingLayer.csb", "Panel/Button_close", "button"},
    {"ComposeKeySettingLayer.csb", "Panel/Button_reset", "button"},
    {"ComposeKeySettingLayer.csb", "Panel/Button_save", "button"},
    {"ComposeKeySettingLayer.csb", "Panel/Button_up", "button"},
    {"ComposeKeySettingLayer.csb", "Panel/Button_down", "button"},
    // Special-move binding panel and its rows
    {"SkillerSettingLayer.csb", "Panel/ScrollView_role", "scroll"},
    {"SkillerSettingLayer.csb", "Panel/ScrollView_skiller", "scroll"},
    {"SkillerSettingLayer.csb", "Panel/ScrollView_5sp", "scroll"},
    {"SkillerSettingLayer.csb", "Panel/Sprite_7", "pic"},
    {"SkillerSettingLayer.csb", "Panel/Sprite_sp_choose", "pic"},
    {"SkillerSettingLayer.csb", "Panel/Button_Close", "button"},
    {"SkillerSettingLayer.csb", "Panel/Panel_skill_visible", "box"},
    {"SkillerSettingLayer.csb", "Panel/Button_sp_0", "button"},
    {"SkillerSettingLayer.csb", "Panel/Button_sp_1", "button"},
    {"SkillerSettingLayer.csb", "Panel/Button_sp_2", "button"},
    {"SkillerSettingLayer.csb", "Panel/Button_sp_3", "button"},
    {"SkillerSettingLayer.csb", "Panel/Button_sp_4", "button"},
    {"SkillerRoleItem.csb", "Button_1", "button"},
    {"SkillerRoleItem.csb", "Button_1/Sprite_icon", "pic"},
    {"SkillerRoleItem.csb", "Button_1/Text_name_ch", "text"},
    {"SkillerRoleItem.csb", "Button_1/Text_name_en", "text"},
    {"SkillerContentItem.csb", "Button_choose", "button"},
    {"SkillerContentItem.csb", "Button_choose/Text_skiller_content", "text"},
    {"Skill5SpItemLayer.csb", "Text_1", "text"},
    {"Skill5SpItemLayer.csb", "Button_sp_choose", "button"},
    {"Skill5SpItemLayer.csb", "Sprite_1", "pic"},
    // Mission panel and card (the "emulator" keys MissionLayer and MissionCard)
    {"MissionLayer.csb", "Panel/ScrollView", "scroll"},
    {"MissionLayer.csb", "Panel/Button_close", "button"},
    {"MissionLayer.csb", "Panel/Panel_empty", "box"},
    {"MissionCard.csb", "Button_box", "button"},
    {"MissionCard.csb", "Text", "text"},
    {"MissionCard.csb", "Text_mission_name", "text"},
    {"MissionCard.csb", "Image_cover", "image"},
    {"MissionCard.csb", "Image_select", "image"},
    // Exit panel
    {"ExitLayer.csb", "Panel/Panel_2", "box"},
    {"ExitLayer.csb", "Panel/Panel_2/Text_5", "text"},
    {"ExitLayer.csb", "Panel/Panel_2/Text_6", "text"},
    {"ExitLayer.csb", "Panel/Panel_2/Sprite_9", "pic"},
    {"ExitLayer.csb", "Panel/Text_18", "text"},
    {"ExitLayer.csb", "Panel/Text_19", "text"},
    {"ExitLayer.csb", "Panel/Text_21", "text"},
    {"ExitLayer.csb", "Panel/LoadingBar_2", "meter"},
    {"ExitLayer.csb", "Panel/Image_19", "image"},
    {"ExitLayer.csb", "Panel/Image_20", "image"},
    {"ExitLayer.csb", "Panel/Sprite_8", "pic"},
    {"ExitLayer.csb", "Panel/Button_32", "button"},
    {"ExitLayer.csb", "Panel/Button_1", "button"},
    {"ExitLayer.csb", "Panel/Button_33", "button"},
    {"ExitLayer.csb", "Panel/Button_33_0", "button"},
};

struct PictureCheck {
  // Given to resolvePath unchanged. Some rows start with "res/" and others leave it out, and both
  // forms have to resolve, so do not bring them to one style.
  const char* name;
  // The check looks at w alone to decide whether sizes matter, so give both numbers or set both to
  // 0; a height beside a zero width would never be compared.
  int w, h;  // 0: any size
};

// A row with sizes pins the exact pixels. This matters where a picture is cut up by arithmetic:
// number0.png is 11 glyphs side by side, 11 * 30 = 330 wide, so a different width would shift the
// glyph borders. A row with zeros still requires that the picture is found and decodes.
const std::vector<PictureCheck> kPictures = {
    {"res/res1_5_0/record/btn_new_record_01.png", 400, 88},
    {"res/res1_5_0/record/btn_new_record_02.png", 400, 88},
    {"res/res1_5_0/record/text_full.png", 560, 88},
    {"res/res1_5_0/record/text_full_3.png", 560, 88},
    {"res1_5_0/record/row.png", 864, 120},
    {"res1_5_0/changdisk/change_btn.png", 540, 88},
    {"res1_5_0/graphic/emu_screen_reveal_1.png", 448, 252},
    {"res1_5_0/graphic/emu_screen_reveal_2.png", 448, 252},
    {"res1_5_0/graphic/emu_screen_reveal_3.png", 448, 252},
    {"res1_5_0/changdisk/change_btn_using.png", 540, 88},
    {"perfect.png", 1280, 720},
    {"res1_5_0/record/kof97pls.1.png", 160, 90},
    {"res/pad_common/noclickstate.png", 0, 0},
    {"res1_5_0/loading/point_1.png", 0, 0},
    {"res1_5_0/loading/point_2.png", 0, 0},
    {"res1_5_0/loading/point_3.png", 0, 0},
    {"res1_5_0/loading/text_loading.png", 0, 0},
    {"res1_5_0/loading/text_loading_net.png", 0, 0},
    {"res1_5_0/loading/text_wait.png", 0, 0},
    {"bg_tips.png", 0, 0},
    {"res1_5_0/number0.png", 330, 42},  // 11 glyphs of 30 x 42: "0" to "9" and ":"
    {"res1_5_0/power/page_display.png", 240, 40},  // the performance panel's page headings
    {"res1_5_0/power/page_speed.png", 240, 40},
    // The exit panel's pictures, named by the library
    {"res/Dexterity/dexterity_icon_0.png", 96, 96},
    {"res/Dexterity/dexterity_icon_9.png", 96, 96},
    {"res/Dexterity/jinrikarvo.png", 640, 64},
    {"res/Dexterity/karvojinxuan.png", 640, 64},
    {"res/Dexterity/wenxintishi.png", 640, 64},
    // The side panel's operator button: a pad pictogram, pressed look
    {"res1_5_0/quick/handle.png", 88, 88},
    {"res1_5_0/quick/handle2.png", 88, 88},
};

// Returns the whole content of a file as raw bytes. A file that cannot be opened gives an empty
// string and no error of its own; in the game mode test that surfaces one step later as "key
// missing" for the config's first key.
std::string readText(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    // The file is read in blocks of up to 4096 bytes, and each block is appended with its real
    // length n, so a short last block adds no stale bytes and zero bytes inside the file are kept.
    // The loop ends when fread delivers nothing, at the end of the file or on a read error.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// Follows a '/'-separated path one child at a time and returns the last element, or null as soon
// as a step finds no child. A null root also gives null. The caller learns that the path is broken
// but not at which step; the trace label shows the full path to compare.
Elem* walk(Elem* root, const std::string& path) {
  Elem* e = root;
  size_t at = 0;
  // With "Panel/Button_Ok/Text", at is 0, 6 and 16, and the parts are "Panel", "Button_Ok" and
  // "Text". The bound is <= and not <, so an empty path or one ending in '/' still asks for a
  // child with an empty name and does not pass as the element reached so far.
  while (e && at <= path.size()) {
    size_t slash = path.find('/', at);
    // The last part has no slash after it, so it takes the rest of the string; npos as a length
    // means up to the end. The same condition ends the loop below, before at would be computed
    // from npos.
    std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    e = e->child(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return e;
}

// Adds nothing to the shared UI fixture. It gives these tests their own suite name and the stage
// that the pad tests place their scenes on.
class LintTest : public uitest::Ui {};

// The scene is loaded anew for each row, so rows do not depend on each other or on their order in
// the table. A missing scene or widget ends the test at that row, and later rows are not looked at
// until it is mended; a wrong kind is only noted, so one run can list several.
TEST_F(LintTest, EveryLookedUpWidgetExistsWithItsKind) {
  for (const auto& l : kLookups) {
    SCOPED_TRACE(std::string(l.file) + ": " + l.path);
    Elem* root = SceneFile::load(l.file);
    // This has to be fatal: walk turns a null root into a null result, and a scene that failed to
    // load would then be reported as a missing widget, without the loader's own message.
    ASSERT_NE(root, nullptr) << SceneFile::lastError();
    Elem* e = walk(root, l.path);
    ASSERT_NE(e, nullptr) << "missing widget";
    EXPECT_EQ(SceneFile::kindOf(e), l.kind);
  }
}

// Covers the scenes that lie directly in the resource folder, whether or not the lookup table
// mentions them. Subfolders are not entered; the pad scenes in theirs are loaded by forEachPadKey.
TEST_F(LintTest, EverySceneFileLoads) {
  DIR* d = opendir(MIREL_RES_DIR);
  ASSERT_NE(d, nullptr);
  int n = 0;
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    // The length test must come first. For a shorter name such as "..", size() - 4 would wrap
    // round to a huge unsigned number and compare would throw out_of_range. Entries with another
    // ending, folders included, are passed over here.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".csb") != 0) continue;
    SCOPED_TRACE(name);
    EXPECT_NE(SceneFile::load(name), nullptr) << SceneFile::lastError();
    ++n;
  }
  closedir(d);
  // An empty or wrong folder would run the loop without a single check and look like success, so
  // at least one scene has to be counted.
  EXPECT_GT(n, 0);
}

// Every game mode's "emulator" section names the prompt layouts, and each named file loads.
TEST_F(LintTest, EveryGameModeNamesLoadablePromptLayouts) {
  // Config names are found by listing the folder, so a new game mode is covered as soon as its
  // file is there, with no table to extend.
  DIR* d = opendir((std::string(MIREL_RES_DIR) + "/config").c_str());
  ASSERT_NE(d, nullptr);
  int modes = 0;
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    const std::string tail = "_config.xml";
    // The <= asks for at least one character before the tail, so a file called just "_config.xml"
    // does not count as a mode. It also keeps the subtraction from wrapping on short names.
    if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) continue;
    // These names carry the same ending but are left out: files starting with "psp_" and
    // prompt_config.xml are neither searched for the four keys nor counted as modes.
    if (name.compare(0, 4, "psp_") == 0 || name == "prompt_config.xml") continue;
    std::string xml = readText(std::string(MIREL_RES_DIR) + "/config/" + name);
    for (const char* key : {"PromptLayer", "PromptSaveLayer", "PromptWinLayer", "PromptLostLayer"}) {
      SCOPED_TRACE(name + ": " + key);
      // The keys are found by plain text search, not by an XML parser. A tag therefore has to be
      // written exactly as <PromptLayer>, without attributes or blanks, and the first occurrence
      // in the file wins. The closing bracket in the pattern keeps a longer tag name that merely
      // starts the same from matching.
      std::string open = std::string("<") + key + ">", close = std::string("</") + key + ">";
      size_t a = xml.find(open), b = xml.find(close);
      ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << "key missing";
      // Takes what stands between the tags. For <PromptLayer>X.csb</PromptLayer> at the start of
      // the text, a = 0, the opening tag is 13 long and b = 18, so 5 characters are taken:
      // "X.csb". Blanks or line breaks inside the element are not trimmed and would become part of
      // the file name.
      std::string file = xml.substr(a + open.size(), b - a - open.size());
      EXPECT_NE(SceneFile::load(file), nullptr) << SceneFile::lastError();
    }
    // Reached only when all four keys were present, since a missing key ends the test; a layout
    // that fails to load is recorded but the mode still counts.
    ++modes;
  }
  closedir(d);
  // A floor, not an exact count, so adding modes needs no change here, while a filter that
  // suddenly skips most configs, or a folder with files missing, makes the test fail.
  EXPECT_GE(modes, 15);
}

TEST_F(LintTest, NamedPicturesExistAtTheirSizes) {
  for (const auto& p : kPictures) {
    SCOPED_TRACE(p.name);
    std::string path = resolvePath(p.name);
    ASSERT_NE(path, "");
    Bitmap b;
    // Loading the bitmap proves that the picture decodes, which the path lookup alone would not
    // show, and supplies the real width and height for the comparison.
    ASSERT_TRUE(b.load(path));
    if (p.w) {
      EXPECT_EQ(b.width(), p.w);
      EXPECT_EQ(b.height(), p.h);
    }
  }
}

// Calls f with each default pad scene ("emuPad_1/UILayer_psp.csb", ...) and each visible key or pad picture of
// it, placed on the stage as the pad layer places it.
void forEachPadKey(Stage* stage, const std::function<void(const std::string&, Elem*)>& f) {
  // This comes before the first load so that pictures kept in the common pad folder can be found
  // for the scenes below. It goes through a static call, not through the stage passed in.
  Files::addSearchPath(std::string(MIREL_RES_DIR) + "/pad_common");
  // Pad folders are listed by name, so keys in a folder that is not named here are not checked by
  // either of the tests that use this helper.
  for (const char* dir : {"emuPad_1", "emuPad_2", "emuPad_4"}) {
    DIR* d = opendir((std::string(MIREL_RES_DIR) + "/" + dir).c_str());
    // A fatal assertion returns from the function it stands in, here the helper and not the test
    // that called it. The test is marked as failed, but the statements after the call still run.
    // It is also why the helper returns void and hands out keys through a callback: ASSERT macros
    // do not compile in a function that returns a value.
    ASSERT_NE(d, nullptr);
    while (dirent* ent = readdir(d)) {
      std::string name = ent->d_name;
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".csb") != 0) continue;
      // The folder is part of the name because the same file name may occur in several pad
      // folders, and because the side menu test compares this exact string to choose its row
      // height.
      const std::string scene = std::string(dir) + "/" + name;
      Elem* pad = SceneFile::load(scene);
      ASSERT_NE(pad, nullptr) << SceneFile::lastError();
      // The pad goes on the stage before its keys are handed out, so that the world boxes the
      // callbacks ask for are in the same space as the rectangles they are compared with.
      stage->addChild(pad);
      // Only direct children of the pad are visited; labels or pictures nested inside a key are
      // not reported on their own.
      for (Elem* key : pad->children()) {
        const std::string kind = SceneFile::kindOf(key);
        // Hidden keys are skipped because they cover nothing on screen, so a key that some code
        // shows later is not covered by these checks. Other kinds, such as boxes and text, may
        // overlap the menus freely.
        if (key->visible() && (kind == "button" || kind == "pic")) f(scene, key);
      }
      // Taken off before the next scene is loaded, so pads do not pile up on the stage. A callback
      // should use its key during the call and not store it.
      stage->removeChild(pad);
    }
    closedir(d);
  }
}

// With the bar down only its tab shows, at the bottom edge: it must leave every key of the default pads clear.
TEST_F(LintTest, QuickBarTabLeavesEveryPadKeyClear) {
  Elem* bar = SceneFile::load("QuickLayer.csb");
  ASSERT_NE(bar, nullptr) << SceneFile::lastError();
  stage()->addChild(bar);
  // Lowering the bar by its own height is the "down" state: the body goes below the bottom edge
  // and what sticks out above it is the tab. The amount is read from the scene, so a bar of
  // another height still ends up in the right place.
  bar->setPosition(0, -bar->contentSize().height);
  Elem* tab = bar->find("Button_move");
  ASSERT_NE(tab, nullptr);
  // Taken after the move, since a box read earlier would describe the raised bar. The bar then
  // stays still while pads come and go, so one reading serves all keys.
  const Rect t = tab->worldBox();
  // Guards against an empty success: a tab without width would have an empty overlap with every
  // key, and the checks below would pass without testing anything.
  ASSERT_GT(t.size.width, 0);
  forEachPadKey(stage(), [&](const std::string& scene, Elem* key) {
    EXPECT_TRUE(key->worldBox().intersect(t).empty()) << scene << ": " << key->name() << " under the tab";
  });
}

// The side menu's first two rows on either edge (snapshot and hide button, save slots and missions) sit over
// the pad: each default pad leaves them clear, with the menu's top row where the side panel puts it.
TEST_F(LintTest, SideMenuRowsLeaveEveryPadKeyClear) {
  // The side panel itself is never put on the stage. It only supplies the x of its two button
  // columns; the y values and the item size are set by the numbers below, so a change of the
  // panel's row layout has to be repeated here.
  Elem* side = SceneFile::load("YVBaseLayer.csb");
  ASSERT_NE(side, nullptr) << SceneFile::lastError();
  std::vector<float> columns;
  for (const char* name : {"btn_skill", "btn_barrage"}) {
    Elem* b = side->find(name);
    ASSERT_NE(b, nullptr) << name;
    // The cast drops the fraction, so a column at 70.6 is checked at 70.
    columns.push_back(float(int(b->position().x)));
  }
  forEachPadKey(stage(), [&](const std::string& scene, Elem* key) {
    // The top row is 540 in the modes that take the PSP and PS pads, 600 elsewhere.
    const bool low = scene == "emuPad_1/UILayer_psp.csb" || scene == "emuPad_1/UILayer_fba.csb";
    const float top = low ? 540 : 600;
    for (float x : columns)
      for (int row = 0; row < 2; ++row) {
        // Items are 88 x 88 squares centred on the column, hence the 44 taken off each coordinate
        // for the lower left corner. With top = 600 the rows span y 556 to 644 and 466 to 554;
        // with 540 they span 496 to 584 and 406 to 494. The pitch of 90 leaves a gap of 2 between
        // rows.
        const Rect item(x - 44, top - 90 * row - 44, 88, 88);
        // The message gives the item's centre, not the corner of the rectangle, so it can be
        // compared directly with the row heights above and the column positions in the scene.
        EXPECT_TRUE(key->worldBox().intersect(item).empty())
            << scene << ": " << key->name() << " under the side menu at " << x << ", " << top - 90 * row;
      }
  });
}

}  // namespace
