# cmake -DPIN_FILE=<file> -P read_pin_file.cmake: parses a pin file as the build would.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../src/pins/PinFile.cmake)
vask_read_pin_file("${PIN_FILE}" pin)
message(STATUS "mainnet_network_id ${pin_mainnet_network_id}")
