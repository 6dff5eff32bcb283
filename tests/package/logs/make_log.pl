#!/usr/bin/perl
# Writes a log of 30,000 records to standard output, the same bytes on every
# machine (its own random numbers): calls in both letter cases and with bytes
# above 127, records of two lines or four, lines ended by CR LF, a lone CR or a
# lone LF, and records long enough to cross any buffer's edge.
use strict;
use warnings;

my $state = 20261218;
sub next_number {
    my ($limit) = @_;
    $state = ($state * 1103515245 + 12345) % 2147483648;
    return int($state / 65536) % $limit;
}

my @letters = ('A' .. 'Z', 'a' .. 'z', '0' .. '9', "\xc4", "\xd6", "\xe4", "\xf6", "\xfc", "\xff", "\x80");
my @calls;
for (1 .. 40000) {
    my $length = 3 + next_number(6);
    push @calls, join('', map { $letters[next_number(scalar @letters)] } 1 .. $length);
}

binmode STDOUT;
print "Generated log\r\n<ADIF_VER:5>3.1.4 <PROGRAMID:4>test\r\n<EOH>\r\n";
for my $number (1 .. 30000) {
    # Low indices come up often: many calls are worked again.
    my $call = $calls[next_number(2) ? next_number(300) : next_number(scalar @calls)];
    my $padding = 'x' x next_number(next_number(10) ? 40 : 700);
    my $end = next_number(8) ? "\r\n" : "\r";
    my @fields = (sprintf('<CALL:%d>%s', length $call, $call), "<QSO_DATE:8>20240622",
                  sprintf('<COMMENT:%d>%s', length $padding, $padding), "<MODE:3>SSB");
    my $between = next_number(3) ? $end : ' ';
    my $text = join($between, @fields[0 .. 1], join("\n", @fields[2 .. 3]));
    print $text, (next_number(2) ? ' <EOR>' : '<eor>'), $end;
}
print "trailing text without a mark\r\n";
