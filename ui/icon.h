// Icon: a handle to one of the program's images (an icon or a bitmap),
// named by its resource path. The file name of the path ends with the
// image's resource number, as the Windows resource script numbers it
// (":/blockgraft/icon128.png" is icon 128, ":/blockmend/bitmap130.png"
// bitmap 130): the Qt back end loads the path from the program's Qt
// resources, the Win32 back end the number from its resource section.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace ui {

class Icon {
public:
    Icon() = default;
    explicit Icon(std::string resourcePath) : path_(std::move(resourcePath)) {}

    bool isNull() const { return path_.empty(); }
    const std::string& resourcePath() const { return path_; }

    // The resource number: the digits that end the file name before its
    // extension; 0 when there are none.
    int resourceNumber() const { return resourceNumberOf(path_); }

    static int resourceNumberOf(const std::string& path) {
        std::size_t end = path.rfind('.');
        const std::size_t slash = path.find_last_of("/\\");
        if (end == std::string::npos || (slash != std::string::npos && end < slash)) end = path.size();
        std::size_t begin = end;
        while (begin > 0 && path[begin - 1] >= '0' && path[begin - 1] <= '9' && end - begin < 5) --begin;
        int number = 0;
        for (std::size_t i = begin; i < end; ++i) number = number * 10 + (path[i] - '0');
        return number;
    }

    friend bool operator==(const Icon&, const Icon&) = default;

private:
    std::string path_;
};

}  // namespace ui
