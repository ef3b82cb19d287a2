// Decision graphs: listing, definitions, evaluation, the built-in PK
// configuration, the saved cases of each graph and their runs, and saving
// the drawing the page renders through the shell's save dialog.
#pragma once

#include "app/feature.hpp"
#include "app/shell_slot.hpp"
#include "graph/pk/pk_service.hpp"
#include "graph/service.hpp"
#include "services/graph_cases/case_service.hpp"
#include "storage/manager.hpp"

namespace torvane {

class GraphsFeature : public Feature {
public:
    GraphsFeature(const ShellSlot& shell, Manager& store);

    void bind(bridge::MethodTable& table) override;

private:
    const ShellSlot& shell_;
    graph::pk::PKService pkService_;
    graph::Service graphService_;
    // Declared after the graph service, which it checks cases against.
    GraphCaseService caseService_;
};

}  // namespace torvane
