#pragma once
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace frim::shell {

// What pages may keep, bounded. The engine's processes keep the blobs pages store in the
// temporary folder, without end and after the program is gone: they get a temporary folder of
// the program's own for its configuration folder, emptied at start and exit (the commands the
// program runs keep the person's own). Call before the toolkit starts.
void use_own_temporary_folder(const std::filesystem::path& config_dir);
// Empties that folder now and when the program ends; only the program holding the configuration
// folder may.
void take_own_temporary_folder();

// The pages' storage manager, with the engine's quotas, and a watch on the blobs it leaves in
// the temporary folder, which no quota reaches.
WebKitWebsiteDataManager* page_data_manager();

// Whether the pages' data folder has room for their stored values: the engine writes them
// there after the page has moved on, and a write it could not make is lost without a word.
// The system's reason when it has none.
std::expected<void, std::string> page_storage_has_room();

}  // namespace frim::shell
