// The built-in tools every agent starts with.
#pragma once

namespace quorrin::tools {
class Registry;
}

namespace quorrin::tools::builtin {

// Registers the built-in tools with the registry's policy and shared
// records, in their fixed order (the order is part of what the model
// sees). The memory tool is left out when the registry has no memory store.
void RegisterAll(Registry& registry);

}  // namespace quorrin::tools::builtin
