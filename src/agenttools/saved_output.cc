/*
 * Keeps one process-wide map from a saved-output folder to the tool context that owns it. Each
 * access holds the registry's mutex, so threads can register, remove and list folders without
 * racing.
 */
#include "kiv/agenttools/saved_output.h"

#include <map>
#include <mutex>

namespace kiv::agenttools {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, const AgentToolContext*> owners;
};

Registry& Owners() {
  static Registry* registry = new Registry;  // never destroyed: shells may outlive statics
  return *registry;
}

}  // namespace

void RegisterSavedOutputDir(const std::string& dir, const AgentToolContext* owner) {
  Registry& r = Owners();
  std::lock_guard lock(r.mu);
  // Registering a folder again replaces its owner.
  r.owners[dir] = owner;
}

void UnregisterSavedOutputDir(const std::string& dir) {
  Registry& r = Owners();
  std::lock_guard lock(r.mu);
  r.owners.erase(dir);
}

std::vector<std::string> SavedOutputDirsOf(const AgentToolContext* owner) {
  Registry& r = Owners();
  std::lock_guard lock(r.mu);
  std::vector<std::string> out;
  for (const auto& [dir, who] : r.owners) {
    // Owners are compared as pointers and not dereferenced here.
    if (who == owner) out.push_back(dir);
  }
  return out;
}

}  // namespace kiv::agenttools
