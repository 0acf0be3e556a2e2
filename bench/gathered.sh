# Sourced by the benchmarks: the folders of the corpus that
# scripts/fetch_test_images.sh gathers from Debian packages, in
# TOLVAR_GATHERED or else build/gathered below the repository.

# gathered_folder ROOT KIND: prints the folder of KIND (png, jpg, png-small),
# fetching the corpus first when the folder is missing.
gathered_folder() {
  local gathered=${TOLVAR_GATHERED:-$1/build/gathered}
  [ -d "$gathered/$2" ] || bash "$1/scripts/fetch_test_images.sh" "$gathered" >/dev/null
  echo "$gathered/$2"
}
