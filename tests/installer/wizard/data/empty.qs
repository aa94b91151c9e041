function Controller()
{
}
