// The engine-side faces of the interactive gates: the plan approver and the
// change reviewer handed to every agent the App builds.
#pragma once

#include <memory>

#include "agent/modes.hpp"

namespace quorrin::app {

class App;

std::shared_ptr<agent::PlanApprover> MakePlanApprover(App* app);
std::shared_ptr<agent::ChangeReviewer> MakeChangeReviewer(App* app);

// "<prefix>-<nanoseconds>", strictly increasing within the process so two
// questions asked in the same instant never share an id.
std::string NewGateID(const char* prefix);

}  // namespace quorrin::app
