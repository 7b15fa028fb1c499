#pragma once
// Opens a folder in the user's file manager through xdg-open, started with
// an argument vector (never a shell) and an absolute path, so that no path
// can turn into an option or a command; or shows a file selected in its
// folder. Does not wait for it; a failure to start is ignored.

#include <filesystem>

namespace quorvel::app {

void open_in_file_manager(const std::filesystem::path& folder);
// The file manager's ShowItems over the session bus, with the file's URI;
// without a file manager that offers it, its folder is opened instead. The
// call runs on a thread of its own: the file manager may take its time.
void show_in_folder(const std::filesystem::path& path);
// Opens one of the program's own web addresses in the default browser.
void open_web_page(const char* address);

}  // namespace quorvel::app
