# Starts the end-to-end tests from an empty work folder with an empty
# temporary folder for the host's throw-away HOMEs.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp")
