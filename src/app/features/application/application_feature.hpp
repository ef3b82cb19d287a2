// The application's own methods: its version, a greeting, showing the data
// directory and choosing a folder with the shell's dialog.
#pragma once

#include <string>

#include "app/feature.hpp"
#include "app/shell_slot.hpp"

namespace torvane {

class ApplicationFeature : public Feature {
public:
    ApplicationFeature(const ShellSlot& shell, std::string dataDirectory);

    void bind(bridge::MethodTable& table) override;

    std::string GetAppVersion() const;
    std::string GetAppFullVersion() const;
    std::string Greet(const std::string& name) const;
    Status OpenDataDirectory() const;
    Result<std::string> SelectDirectory() const;

private:
    const ShellSlot& shell_;
    std::string dataDirectory_;
};

}  // namespace torvane
