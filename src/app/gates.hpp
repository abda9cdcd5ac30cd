// The engine-side faces of the interactive gates: the plan approver and the
// change reviewer handed to every agent the App builds. Both block the
// turn's thread until the page answers (gate.hpp).
#pragma once

#include <memory>

#include "agent/modes.hpp"

namespace quorrin::app {

class App;

std::shared_ptr<agent::PlanApprover> MakePlanApprover(App& app);
std::shared_ptr<agent::ChangeReviewer> MakeChangeReviewer(App& app);

}  // namespace quorrin::app
