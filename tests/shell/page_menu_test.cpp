// What stays of the engine's page menu over a text field in the program's own windows.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "shell/gobject.hpp"
#include "shell/page_menu.hpp"

namespace frim::shell {
namespace {

// The menu as a list of action numbers, separators as 0.
std::vector<int> actions_of(WebKitContextMenu* menu) {
  // Walks the menu's item list in order. A separator becomes 0 and every other item its stock
  // action number, so the kept items and separators compare as one vector.
  std::vector<int> out;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    out.push_back(webkit_context_menu_item_is_separator(item)
                      ? 0
                      : static_cast<int>(webkit_context_menu_item_get_stock_action(item)));
  }
  return out;
}

// NO_ACTION in the input list is turned into a separator item, which is why the expected lists
// write separators as 0.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions)
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  return menu;
}

// Only cut, copy, paste, delete and select-all count as editing actions. Navigation, inspect,
// input methods, unicode, emoji, spelling guesses, NO_ACTION and CUSTOM do not.
TEST(PageMenu, OnlyEditingActionsAreKept) {
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                      WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL})
    EXPECT_TRUE(is_editing_action(action)) << action;
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
                      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
                      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM})
    EXPECT_FALSE(is_editing_action(action)) << action;
}

// keep_editing_items edits the menu in place. Non-editing items go, and a separator survives only
// between two kept items, so leading, trailing and repeated separators vanish. In the first case
// only the separator between DELETE and SELECT_ALL is left.
TEST(PageMenu, ATextFieldsMenuKeepsItsEditingItemsAndTheSeparatorsBetweenThem) {
  constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  struct Case {
    std::vector<WebKitContextMenuAction> menu;
    std::vector<int> kept;
  } cases[] = {
      // what the engine offers in a text field, spelling and input methods included
      {{WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, sep, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        sep, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, sep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, 0, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      // the page's own menu: nothing is left
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {{sep, sep, WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep, sep}, {WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // adopt holds the new menu for this iteration; keep_editing_items changes it, and actions_of
    // reads back what remains.
    auto menu = adopt(menu_of(c.menu));
    keep_editing_items(menu.get());
    EXPECT_EQ(actions_of(menu.get()), c.kept) << c.menu.size() << " items";
  }
}

}  // namespace
}  // namespace frim::shell
