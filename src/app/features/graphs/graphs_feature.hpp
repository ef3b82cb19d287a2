// Decision graphs: listing, definitions, evaluation, the built-in PK
// configuration, and saving the drawing the page renders through the
// shell's save dialog.
#pragma once

#include "app/feature.hpp"
#include "app/shell_slot.hpp"
#include "graph/pk/pk_service.hpp"
#include "graph/service.hpp"

namespace torvane {

class GraphsFeature : public Feature {
public:
    explicit GraphsFeature(const ShellSlot& shell);

    void bind(bridge::MethodTable& table) override;

private:
    const ShellSlot& shell_;
    graph::pk::PKService pkService_;
    graph::Service graphService_;
};

}  // namespace torvane
