# Mount namespaces, in which a script mounts what it needs (a Debian
# root's /proc, a bound tree) without the mounts reaching the machine.
# Sourced by common.sh.

# mount_namespace: the command that runs what follows it in a mount
# namespace of its own, whose mounts stay in it, into MOUNT_NAMESPACE:
# unshare --mount, which makes every mount in it private. In a chroot, whose
# / is no mount point, unshare cannot do that; there the namespace keeps
# the mounts' propagation as it is, which is as safe where no mount of the
# machine's propagates to another (pid 1's list has none shared). Where no
# such namespace can be made (a container without CAP_SYS_ADMIN, a chroot
# in a machine with shared mounts), it fails, and MOUNT_NAMESPACE_PROBLEM
# says why in one line.
mount_namespace() {
    local err
    MOUNT_NAMESPACE=(unshare --mount)
    MOUNT_NAMESPACE_PROBLEM=""
    err="$(unshare --mount -- true 2>&1)" && return 0
    case "$err" in
    *"Invalid argument"*)
        if [ ! -r /proc/1/mountinfo ]; then
            MOUNT_NAMESPACE_PROBLEM="/ is no mount point here (a chroot), and without /proc it"
            MOUNT_NAMESPACE_PROBLEM+=" cannot be told whether mounts made here would reach the machine's"
            return 1
        elif grep -q ' shared:' /proc/1/mountinfo; then
            MOUNT_NAMESPACE_PROBLEM="/ is no mount point here (a chroot), and the machine's mounts"
            MOUNT_NAMESPACE_PROBLEM+=" are shared: mounts made here would reach them"
            return 1
        fi
        MOUNT_NAMESPACE=(unshare --mount --propagation unchanged)
        ;;
    *"Operation not permitted"*)
        MOUNT_NAMESPACE_PROBLEM="making a mount namespace is not permitted here"
        MOUNT_NAMESPACE_PROBLEM+=" (no CAP_SYS_ADMIN, as in a container)"
        return 1
        ;;
    *)
        MOUNT_NAMESPACE_PROBLEM="unshare --mount fails here: $err"
        return 1
        ;;
    esac
}
