/* A MODBUS RTU server (slave) on a serial device, built on libmodbus, for the serial
 * process tests. Holding registers 0..N-1; requests beyond them get exception 02.
 *
 * Usage: rtu_server DEVICE [--slave N] [--baud B] [--parity N|E|O] [--stop 1|2]
 *                          [--registers N] [--set REG=VALUE]... [--control FIFO]
 * The control FIFO takes lines "set REG VALUE" and "silent 0|1" (silent: requests are
 * read and not answered). Events on standard output: "ready", then per request
 * "REQ fn=F start=S count=C" and after a write "WROTE start=S count=C first=V". */
#include <modbus/modbus.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

/* Serves holding registers over a serial device from a single loop that waits on the device and an
   optional control FIFO. Both sources work on one register table: control lines change it
   directly, and libmodbus reads or writes it when answering a request. Options are read and the
   table filled before "ready" is printed. Each event is flushed at once, because output to a pipe
   would otherwise stay in the buffer while the test waits for it. */
static void event(const char *format, int a, int b, int c)
{
    printf(format, a, b, c);
    printf("\n");
    fflush(stdout);
}

/* The buffer and its fill count belong to the caller and last between calls, so a line may arrive
   in parts: "set 5 12" followed by "34" and a newline sets register 5 to 1234. */
static void handle_control(int fd, modbus_mapping_t *mapping, int *silent, char *pending, size_t *used)
{
    /* Reads at most 511 bytes in total, which leaves room in the 512-byte buffer for the final
       zero that strchr and sscanf need. */
    ssize_t count = read(fd, pending + *used, 511 - *used);
    if (count <= 0)
        return;
    *used += (size_t)count;
    pending[*used] = 0;
    char *line_end;
    /* One read may bring several lines, so the loop runs until no newline is left. */
    while ((line_end = strchr(pending, '\n')) != NULL) {
        *line_end = 0;
        int reg = 0, value = 0;
        /* A register outside the table fails this test, does not match "silent" either, and so is
           ignored. */
        if (sscanf(pending, "set %d %d", &reg, &value) == 2 && reg >= 0 && reg < mapping->nb_registers)
            mapping->tab_registers[reg] = (uint16_t)value;
        else if (sscanf(pending, "silent %d", &value) == 1)
            *silent = value;
        /* The bytes after the newline move to the front. With "silent 1" and "set 5 7" both
           waiting, 17 bytes with their newlines, the first line takes 9 and 8 remain. */
        size_t rest = *used - (size_t)(line_end + 1 - pending);
        memmove(pending, line_end + 1, rest);
        *used = rest;
        pending[*used] = 0;
    }
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DEVICE [options]\n", argv[0]);
        return 2;
    }
    const char *device = argv[1];
    int slave = 1, baud = 9600, stop = 1, registers = 192;
    char parity = 'N';
    const char *control = NULL;
    /* Options come in pairs, so a last one without a value is not looked at, and an unknown one is
       skipped together with its value. */
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--slave"))
            slave = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--baud"))
            baud = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--parity"))
            parity = argv[i + 1][0];
        else if (!strcmp(argv[i], "--stop"))
            stop = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--registers"))
            registers = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--control"))
            control = argv[i + 1];
    }
    modbus_mapping_t *mapping = modbus_mapping_new(0, 0, registers, 0);
    if (!mapping)
        return 1;
    /* A second pass, because the table can only be made once --registers is known, and that option
       may come after --set. */
    for (int i = 2; i + 1 < argc; i += 2) {
        int reg = 0, value = 0;
        if (!strcmp(argv[i], "--set") && sscanf(argv[i + 1], "%d=%d", &reg, &value) == 2 && reg >= 0 &&
            reg < registers)
            mapping->tab_registers[reg] = (uint16_t)value;
    }
    modbus_t *ctx = modbus_new_rtu(device, baud, parity, 8, stop);
    if (!ctx || modbus_set_slave(ctx, slave) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "rtu_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    int control_fd = -1;
    /* Opening the FIFO for reading and writing keeps a writer present. Otherwise select would
       report end of file over and over once a test closes its end. */
    if (control)
        control_fd = open(control, O_RDWR | O_NONBLOCK);
    /* Printed after the device and the FIFO are open, since tests begin sending as soon as they
       see it. */
    event("ready", 0, 0, 0);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    char pending[512];
    size_t used = 0;
    int silent = 0;
    const int fd = modbus_get_socket(ctx);
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        if (control_fd >= 0)
            FD_SET(control_fd, &readable);
        const int top = fd > control_fd ? fd : control_fd;
        if (select(top + 1, &readable, NULL, NULL, NULL) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        /* Control comes before the port, so a command written ahead of a request already applies
           to that request. */
        if (control_fd >= 0 && FD_ISSET(control_fd, &readable))
            handle_control(control_fd, mapping, &silent, pending, &used);
        if (!FD_ISSET(fd, &readable))
            continue;
        const int length = modbus_receive(ctx, query);
        /* Zero means a request for another slave, which is passed over. A bad CRC, a timeout or
           bad data does not stop the server, but any other error ends it. */
        if (length <= 0) {
            if (length < 0 && errno != EMBBADCRC && errno != ETIMEDOUT && errno != EMBBADDATA)
                break;
            continue;
        }
        const int function = query[1];
        /* Fields come high byte first: 01 2c is register 300. In function 6 the next two bytes are
           the value and not a count, so the events give 1 there. */
        const int start = (query[2] << 8) | query[3];
        const int count = (query[4] << 8) | query[5];
        event("REQ fn=%d start=%d count=%d", function, start, function == 6 ? 1 : count);
        /* The request has been logged by now, so a test can still see it in the output when no
           answer is sent. */
        if (silent)
            continue;
        /* The reply call also carries out a write, so the event below reads the new value from the
           table. */
        modbus_reply(ctx, query, length, mapping);
        if ((function == 6 || function == 16) && start < registers)
            event("WROTE start=%d count=%d first=%d", start, function == 6 ? 1 : count,
                  mapping->tab_registers[start]);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    modbus_mapping_free(mapping);
    return 0;
}
