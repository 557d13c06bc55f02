#pragma once
#include <webkit2/webkit2.h>

namespace frim::shell {

// Whether an item of the engine's page menu over a text field stays: the editing items (cut,
// copy, paste, delete, select all) alone.
bool is_editing_action(WebKitContextMenuAction action);

// Leaves the menu its editing items, and the separators still standing between two of them.
void keep_editing_items(WebKitContextMenu* menu);

// The program's own pages bring their own menus where they have one. The engine's page menu
// would offer Back, Forward, Stop and Reload, and a reload throws away all the page holds in
// memory (a running turn, a draft, a sign-in's passphrase): none is shown, but over a text
// field, where its editing items stay.
void keep_page_menu_to_editing(WebKitWebView* view);

}  // namespace frim::shell
