#!/bin/bash
# Makes a repository at $1 whose configuration names a program for git to run in one way,
# the case $3; each program touches a file named after the case in the folder $2. The
# repository has changes in every file, dated long ago, so that a status looks at each
# one again and refreshes the index.
#   fsmonitor hook pager external textconv clean smudge process submodule worktree
#   lazy-fetch uncarriable
set -e
repo=$1 marks=$2 case=$3
export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.invalid GIT_COMMITTER_NAME=T \
  GIT_COMMITTER_EMAIL=t@example.invalid GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
mkdir -p "$marks"
# The program for the case: touches its file, then does what git expects of it ($1 is the
# script's behaviour after the touch).
program() {
  printf '#!/bin/sh\ntouch %q\n%s\n' "$marks/$case" "$1" > "$marks/$case.sh"
  chmod +x "$marks/$case.sh"
  printf '%s' "$marks/$case.sh"
}
git init -q -b main "$repo"
cd "$repo"
printf 'a\n' > f.txt
printf 'b\n' > t.bin
printf 'c\n' > c.flt
printf '*.bin diff=tc\n*.flt filter=fl\n' > .gitattributes
git add . && git commit -qm init
case $case in
  fsmonitor) git config core.fsmonitor "$(program 'exit 1')" ;;
  hook) program 'exit 0' > /dev/null && cp "$marks/hook.sh" .git/hooks/post-index-change ;;
  pager) git config core.pager "$(program cat)" && git config pager.status true && git config pager.diff true ;;
  external) git config diff.external "$(program 'exit 0')" ;;
  textconv) git config diff.tc.textconv "$(program 'cat "$1"')" ;;
  clean) git config filter.fl.clean "$(program cat)" && git config filter.fl.required true ;;
  # git smudges the copies it hands to an external diff.
  smudge) git config filter.fl.smudge "$(program cat)" && git config diff.external true ;;
  process) git config filter.fl.process "$(program 'exit 1')" ;;
  submodule)
    git init -q -b main "$repo.src"
    (cd "$repo.src" && printf 's\n' > s.flt && printf '*.flt filter=inner\n' > .gitattributes && git add . &&
      git commit -qm s)
    git -c protocol.file.allow=always submodule add -q "$repo.src" sub > /dev/null 2>&1
    git commit -qm sub
    git -C sub config filter.inner.clean "$(program cat)"
    # The same size: git must read the file (through its filter) to see it changed.
    printf 't\n' > sub/s.flt && touch -d 2001-01-01 sub/s.flt
    ;;
  worktree) git config extensions.worktreeConfig true && git config --worktree filter.fl.clean "$(program cat)" ;;
  lazy-fetch)
    # A partial clone that lacks the blob of a.txt, whose remote is reached through ssh.
    cd .. && rm -rf "$repo"
    git init -q -b main "$repo.src"
    (cd "$repo.src" && printf 'one\n' > a.txt && git add a.txt && git commit -qm 1 &&
      git config uploadpack.allowFilter true)
    git clone -q --filter=blob:none --no-checkout "file://$repo.src" "$repo"
    cd "$repo"
    git config remote.origin.url ssh://git.invalid/r && git config core.sshCommand "$(program 'exit 1')"
    printf 'two\n' > a.txt && git add a.txt
    ;;
  uncarriable) git config filter.fl.clean "$(program cat)" && git config 'filter.a=b.clean' "$(program cat)" ;;
  *) echo "no case $case" >&2 && exit 2 ;;
esac
[ -e f.txt ] && printf 'x\n' >> f.txt && printf 'y\n' >> t.bin && printf 'z\n' >> c.flt &&
  touch -d 2001-01-01 f.txt t.bin c.flt
exit 0
