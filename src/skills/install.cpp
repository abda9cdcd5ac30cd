#include "skills/install.hpp"

namespace quorrin::skills {

std::shared_ptr<Installer> NewInstaller(std::function<void(const std::string&)> on_progress) {
  auto in = std::make_shared<Installer>();
  in->OnProgress = std::move(on_progress);
  return in;
}

}  // namespace quorrin::skills
