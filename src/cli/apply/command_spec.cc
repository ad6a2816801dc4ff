/*
 * Describes the `apply` command as constant data: a table of flags, and a spec that ties the table
 * and the help texts to HandleApply. The handler looks flags up by the name strings written here,
 * so renaming one means changing its lookups too. How flags combine is decided by the handler's
 * order of steps.
 */
#include "cli/apply/commands.h"

namespace kiv::cli {
namespace {

constexpr std::string_view kVerboseAliases[] = {"v"};

// lock-file sets no kind and so keeps FlagSpec's default; the handler reads it as a string. Given
// both --dry-run and --yes, the handler returns once the plan is shown, so nothing is applied.
constexpr FlagSpec kApplyFlags[] = {
    {.name = "yes", .kind = ValueKind::kBool, .usage = "Apply without asking for confirmation"},
    {.name = "dry-run",
     .kind = ValueKind::kBool,
     .usage = "Show the plan and exit without applying"},
    {.name = "force",
     .kind = ValueKind::kBool,
     .usage = "Apply even where a resource was changed, archived or deleted outside this config"},
    {.name = "lock-file",
     .usage = "Use a specific lockfile instead of discovering vorune-lock.json"},
    {.name = "prune",
     .kind = ValueKind::kBool,
     .usage = "Remove resources that are in the lockfile but no longer declared on disk"},
    {.name = "upgrade",
     .kind = ValueKind::kBool,
     .usage = "Re-resolve skills referenced by URL, picking up new commits on the branch they "
              "name"},
    {.name = "verbose",
     .kind = ValueKind::kBool,
     .usage = "Show unchanged resources and full field values",
     .aliases = kVerboseAliases},
};

}  // namespace

// The extern declaration in commands.h gives this const external linkage; without it the object
// would be local to this file.
const CommandSpec kApplyCommand{
    .name = "apply",
    .usage = "Create, update and remove resources so the API matches your files",
    .usage_text =
        "kiv apply [path...]\n\nReconciles agents, skills, environments, memory stores, vaults "
        "and deployments\ndeclared in local files against the Vorune Developer Platform, then "
        "records what\nit did in vorune-lock.json. On Amazon Bedrock, it reconciles agents and "
        "memory\nstores.\n\nWith no paths, apply reconciles everything already tracked in the "
        "lockfile.\nNaming a path adds it to the lockfile and reconciles it, along with "
        "everything\nit references. A directory is walked for resources; a glob is "
        "expanded.\n\nNothing is changed until you approve the plan.",
    .category = "CONFIGURATION",
    .hide_help_command = true,
    .suggest = true,
    .flags = kApplyFlags,
    .action = &apply_cmd::HandleApply,
};

}  // namespace kiv::cli
