#pragma once
// Every command the program sends to the instrument, in one place. Each is a printf-style format
// ending in the carriage return the instrument expects; commands without a value are sent as they
// stand. Text replies end in the prompt; only the five "~G" readings answer with a binary frame.

// Reply framing.
constexpr char kPromptChar = '>';
constexpr const char* kInvalidCommandText = "Invalid Command";

// Link and identification.
constexpr const char* CMD_PROBE = "2\r";  // unknown on purpose: answered "Invalid Command"
constexpr const char* CMD_SET_BAUD = "~BAUD=%ld\r";
constexpr const char* CMD_SET_NEWLINE_CRLF = "~SNLC=0x0D0A\r";
constexpr const char* CMD_SET_NEWLINE = "~SNLC=%x\r";
constexpr const char* CMD_GET_NEWLINE = "S65\r";
constexpr const char* CMD_VERBOSE_OFF = "S112=0\r";
constexpr const char* CMD_GET_VERSION = "S1\r";
constexpr const char* CMD_GET_PRODUCT_CONFIG = "S64\r";
constexpr const char* CMD_GET_DISPLAY_NAME = "S54\r";
constexpr const char* CMD_SET_DISPLAY_NAME = "S54=%s\r";
constexpr const char* CMD_FACTORY_UNLOCK = "FLOK=%s\r";  // the code is a setting, never logged
constexpr const char* CMD_FACTORY_LOCK = "FLOK\r";
constexpr const char* CMD_UNLOCK = "UNLOCK\r";
constexpr const char* CMD_LOCK = "LOCK\r";

// Instrument settings.
constexpr const char* CMD_GET_STATUS_CONFIG = "S2\r";
constexpr const char* CMD_SET_STATUS_CONFIG = "S2=%04X\r";
constexpr const char* CMD_SET_ACTIVE_GAS = "S6=%d\r";
constexpr const char* CMD_SET_ACTIVE_GAS_0 = "S6=0\r";
constexpr const char* CMD_GET_FLOW_AVG = "S30\r";
constexpr const char* CMD_SET_FLOW_AVG = "S30=%d\r";

// Controller settings.
constexpr const char* CMD_GET_VALVE_MODE = "V1\r";
constexpr const char* CMD_SET_VALVE_MODE = "V1=%u\r";
constexpr const char* CMD_VALVE_MODE_DEFAULT = "V1=0\r";
constexpr const char* CMD_VALVE_MODE_AUTO = "V1=1\r";
constexpr const char* CMD_VALVE_MODE_HOLD = "V1=2\r";
constexpr const char* CMD_VALVE_MODE_CLOSE = "V1=3\r";
constexpr const char* CMD_VALVE_MODE_PURGE = "V1=4\r";
constexpr const char* CMD_VALVE_MODE_MANUAL = "V1=5\r";
constexpr const char* CMD_GET_VALVE_CONFIG = "V2\r";
constexpr const char* CMD_SET_VALVE_CONFIG = "V2=%x\r";
constexpr const char* CMD_VALVE_CONFIG_CAL = "V2=141\r";
constexpr const char* CMD_SET_SETPOINT = "V5=%f\r";
constexpr const char* CMD_GET_SOFT_START = "V12\r";
constexpr const char* CMD_SET_SOFT_START = "V12=%d\r";
constexpr const char* CMD_SET_SOFT_START_U = "V12=%u\r";
constexpr const char* CMD_SOFT_START_OFF = "V12=0\r";
constexpr const char* CMD_GET_SOFT_START_RATE = "V13\r";
constexpr const char* CMD_SET_SOFT_START_RATE = "V13=%f\r";
constexpr const char* CMD_GET_TRACKING_LIMIT = "V17\r";
constexpr const char* CMD_SET_TRACKING_LIMIT = "V17=%f\r";
constexpr const char* CMD_GET_PROPORTIONAL = "V24\r";
constexpr const char* CMD_SET_PROPORTIONAL = "V24=%f\r";
constexpr const char* CMD_GET_DERIVATIVE = "V25\r";
constexpr const char* CMD_SET_DERIVATIVE = "V25=%f\r";
constexpr const char* CMD_GET_INTEGRAL = "V26\r";
constexpr const char* CMD_SET_INTEGRAL = "V26=%f\r";
constexpr const char* CMD_GET_VALVE_CRACKING = "V29\r";
constexpr const char* CMD_SET_VALVE_CRACKING = "V29=%lu\r";
constexpr const char* CMD_GET_VALVE_DRIVE = "V27\r";
constexpr const char* CMD_SET_PROPORTIONAL_RAM = "~PR=%f\r";
constexpr const char* CMD_SET_INTEGRAL_RAM = "~IR=%f\r";
constexpr const char* CMD_SET_DERIVATIVE_RAM = "~DR=%f\r";
constexpr const char* CMD_SET_CONTROL_BIAS_RAM = "~CBR=%lu\r";
constexpr const char* CMD_BUMP_VALVE_DRIVE = "~BVD=%lu\r";
constexpr const char* CMD_ZERO = "ZERO\r";

// Active gas; the record-9 forms stand in for the G forms when gas 0 is active.
constexpr const char* CMD_GET_GAS_SYMBOL = "G4\r";
constexpr const char* CMD_GET_GAS9_SYMBOL = "GI94\r";
constexpr const char* CMD_GET_GAS_UNITS = "G7\r";
constexpr const char* CMD_GET_GAS9_UNITS = "GI97\r";
constexpr const char* CMD_GET_FULL_SCALE = "G18\r";
constexpr const char* CMD_GET_GAS9_FULL_SCALE = "GI918\r";
constexpr const char* CMD_GET_TIME_FACTOR = "G19\r";
constexpr const char* CMD_GET_GAS9_TIME_FACTOR = "GI919\r";
constexpr const char* CMD_GET_HIGH_FLOW_ALARM = "G10\r";
constexpr const char* CMD_SET_HIGH_FLOW_ALARM = "G10=%f\r";
constexpr const char* CMD_GET_LOW_FLOW_ALARM = "G12\r";
constexpr const char* CMD_SET_LOW_FLOW_ALARM = "G12=%f\r";
constexpr const char* CMD_RESET_TOTALIZER = "G31=0\r";

// Gas records: the record digit comes first, directly followed by the field number.
constexpr const char* CMD_GET_RECORD_NAME = "GI%d4\r";
constexpr const char* CMD_GET_RECORD_UNITS = "GI%d7\r";
constexpr const char* CMD_GET_RECORD_FULL_SCALE = "GI%d18\r";
constexpr const char* CMD_GET_RECORD_REF_TEMPERATURE = "GI%d22\r";
constexpr const char* CMD_GET_RECORD_REF_PRESSURE = "GI%d23\r";
constexpr const char* CMD_GET_RECORD_ACTIVE = "GIA%d\r";
constexpr const char* kRecordNotActiveText = "NOT ACTIVE";  // only these ten characters count
constexpr const char* CMD_SET_RECORD_NAME = "GI%d4=%s\r";
constexpr const char* CMD_SET_RECORD_UNITS = "GI%d7=%s\r";
constexpr const char* CMD_SET_RECORD_VOLUMETRIC = "GI%d15=%d\r";
constexpr const char* CMD_SET_RECORD_GCF = "GI%d16=%f\r";
constexpr const char* CMD_SET_RECORD_FULL_SCALE = "GI%d18=%f\r";
constexpr const char* CMD_SET_RECORD_TIME_FACTOR = "GI%d19=%f\r";
constexpr const char* CMD_SET_RECORD_VOLUME_FACTOR = "GI%d20=%f\r";
constexpr const char* CMD_SET_RECORD_MASS_FACTOR = "GI%d21=%f\r";
constexpr const char* CMD_SET_RECORD_REF_TEMPERATURE = "GI%d22=%f\r";
constexpr const char* CMD_SET_RECORD_REF_PRESSURE = "GI%d23=%f\r";

// Readings (binary replies) and flow-state collection.
constexpr const char* CMD_GET_FLOW_VALUES = "~GAFV\r";
constexpr const char* CMD_GET_BOARD_STATE = "~GLSV\r";
constexpr const char* CMD_GET_RAW_FLOW = "~GRF\r";
constexpr const char* CMD_GET_FILTERED_FLOW = "~GFF\r";
constexpr const char* CMD_GET_STATE_VALUES = "~GSV\r";
constexpr const char* CMD_ENABLE_FLOW_STATE = "~EFSC\r";
constexpr const char* CMD_DISABLE_FLOW_STATE = "~DFSC\r";
