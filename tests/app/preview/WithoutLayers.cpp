// Runs a program as on a machine that lacks some of the layers the preview's
// child shuts itself in with: user namespaces switched off by the
// administrator ("namensraeume"), a kernel without Landlock ("landlock"),
// one without seccomp filters ("seccomp"). The system calls are refused as
// such a machine refuses them, by a filter of this launcher.
//   preview_without_layers <layer>[,<layer>...] <program> [arguments...]
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "Aufruf: preview_without_layers <schichten> <programm> [argumente...]\n");
        return 2;
    }
    const std::string layers = std::string(",") + argv[1] + ",";
    const auto lacks = [&](const char *layer) { return layers.find(std::string(",") + layer + ",") != std::string::npos; };
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (lacks("namensraeume"))
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0);
    if (lacks("landlock"))
        for (int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
            seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    if (lacks("seccomp")) {
        // A kernel without filters refuses to load one.
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(seccomp), 0);
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    }
    if (seccomp_load(filter) != 0) {
        std::fprintf(stderr, "Filter nicht geladen\n");
        return 2;
    }
    seccomp_release(filter);
    ::execv(argv[2], argv + 2);
    std::perror("execv");
    return 127;
}
