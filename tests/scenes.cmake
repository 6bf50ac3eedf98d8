# The scene chain end to end: the probe's play command (which writes its
# frame dumps with libpng) and the demo over the generated data tree.
find_package(PNG REQUIRED)
target_link_libraries(molvern-probe PRIVATE PNG::PNG)
