// What the tests of listings share: the links of a page, and a folder's visible names as the
// folder layer lists them.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "scripts/os/folder.h"

namespace test_support {

// Every href of `page`, in order.
inline std::vector<std::string> links_in(const std::string& page) {
    std::vector<std::string> links;
    const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it)
        links.push_back((*it)[1]);
    return links;
}

// The names read_visible_entries hands over for `folder` (at `components` below `root`), in the
// system's order; false in `is_read` when the folder could not be read.
inline std::vector<std::string> visible_names(const scripts::os::Folder& root,
                                              const scripts::os::Folder& folder,
                                              const std::vector<std::string>& components, bool& is_read) {
    std::vector<std::string> names;
    int error_number = 0;
    is_read = scripts::os::read_visible_entries(
        root, folder, components,
        [&](const scripts::os::VisibleEntry& entry) {
            names.emplace_back(entry.name);
            return true;
        },
        error_number);
    return names;
}

} // namespace test_support
