#include "shell/page_menu.hpp"

#include <memory>

namespace frim::shell {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
    default: return false;
  }
}

namespace {

using ItemList = std::unique_ptr<GList, decltype(&g_list_free)>;

// The menu's items as they are now: removing one changes the menu's own list.
ItemList items_of(WebKitContextMenu* menu) {
  return ItemList(g_list_copy(webkit_context_menu_get_items(menu)), &g_list_free);
}

// Separators that no longer stand between two items go: at either end, or after another.
void drop_loose_separators(WebKitContextMenu* menu) {
  WebKitContextMenuItem* last_kept = nullptr;
  ItemList items = items_of(menu);
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item) &&
        (!last_kept || webkit_context_menu_item_is_separator(last_kept))) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    last_kept = item;
  }
  if (last_kept && webkit_context_menu_item_is_separator(last_kept)) webkit_context_menu_remove(menu, last_kept);
}

// TRUE tells the engine that no menu is to be shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  keep_editing_items(menu);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void keep_editing_items(WebKitContextMenu* menu) {
  {
    ItemList items = items_of(menu);
    for (GList* l = items.get(); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (!webkit_context_menu_item_is_separator(item) &&
          !is_editing_action(webkit_context_menu_item_get_stock_action(item)))
        webkit_context_menu_remove(menu, item);
    }
  }
  drop_loose_separators(menu);
}

void keep_page_menu_to_editing(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace frim::shell
