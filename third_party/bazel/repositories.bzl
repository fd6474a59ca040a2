"""Chooses where Bazel's own repositories rules_cc, rules_java and remote_coverage_tools come from.

By default they are the offline stand-ins of this folder. With the environment variable
PLIST_BAZEL_REAL_REPOSITORIES set to 1 (`--config=real` in .bazelrc passes it as --repo_env), none
is declared here, and Bazel fetches the real ones it names in its own default WORKSPACE suffix.

Any workspace can call these, plist's own or one that has plist as a repository: the stand-ins are
found through a label of this file, never through a path relative to the calling workspace.
"""

_SWITCH = "PLIST_BAZEL_REAL_REPOSITORIES"

_STAND_INS = ["rules_cc", "rules_java", "remote_coverage_tools"]

def _choice_impl(ctx):
    use_real = ctx.os.environ.get(_SWITCH, "0") not in ["", "0"]
    ctx.file("BUILD", "")
    ctx.file("choice.bzl", "USE_REAL_REPOSITORIES = %s\n" % use_real)

# Makes @NAME//:choice.bzl, whose USE_REAL_REPOSITORIES tells the switch's value; Bazel makes it
# anew when the variable changes.
plist_repository_choice = repository_rule(
    implementation = _choice_impl,
    environ = [_SWITCH],
)

def _stand_in_impl(ctx):
    folder = ctx.path(ctx.attr._here).dirname.get_child(ctx.attr.folder)
    for entry in folder.readdir():
        ctx.symlink(entry, entry.basename)

# A repository made of the stand-in folder of this name, wherever plist's tree is.
_stand_in = repository_rule(
    implementation = _stand_in_impl,
    attrs = {
        "folder": attr.string(mandatory = True),
        "_here": attr.label(default = Label("//third_party/bazel:repositories.bzl")),
    },
    local = True,
)

def plist_bazel_repositories(use_real_repositories = False):
    """Declares the stand-ins, unless the real ones are asked for.

    Declared in WORKSPACE, they come before Bazel's default suffix, which then leaves its own
    definitions of the same names aside.
    """
    if use_real_repositories:
        return
    for name in _STAND_INS:
        _stand_in(name = name, folder = name)
